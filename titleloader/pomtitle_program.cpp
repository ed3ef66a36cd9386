/*
 * The image the startup code runs: this entry point, the string table, and the one imported
 * library.
 */
#include "pomtitle_program.h"

#include "pomtitle_imports.h"
#include "pomtitle_resources.h"
#include "title_loader.h"

const WIN32_PROGRAM kPomTitleProgram = {
    "Pomtitle.exe", PomTitleWinMain, kPomTitleStrings, kPomTitleStringCount, &kPomTitleLibraryImport, 1,
};
