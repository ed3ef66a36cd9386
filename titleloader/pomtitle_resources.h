// Pomtitle's string resources.
#pragma once
#include <windows.h>

#include "win32/program_image.h"

constexpr UINT IDS_ILLEGAL_PARAMETERS = 10011;
constexpr UINT IDS_CREATE_WINDOW_FAILED = 10012;
constexpr UINT IDS_REGISTER_CLASS_FAILED = 10017;

// The caption of every message box of the program.
constexpr LPCSTR kMessageCaption = "Pomeridge";

extern const STRING_RESOURCE kPomTitleStrings[];
extern const UINT kPomTitleStringCount;
