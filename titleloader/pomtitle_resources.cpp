// The string table.
#include "pomtitle_resources.h"

// The messages the loader shows by id. The tests compare the shown text word for word, so changing
// a string here means changing them too.
const STRING_RESOURCE kPomTitleStrings[] = {
    {IDS_ILLEGAL_PARAMETERS,
     "Pomtitle was started with illegal parameters.\n"
     "To load the explorer title patch, start Pomtitle without parameters,\n"
     "to unload the title patch, start \"Pomtitle /U\"."},
    {IDS_CREATE_WINDOW_FAILED,
     "Internal Pomtitle error (\"CreateWindow() failed\").\n"
     "Please remove Pomtitle from the Startup folder or contact Kestrova."},
    {IDS_REGISTER_CLASS_FAILED,
     "Internal Pomtitle error (\"RegisterClass() failed\").\n"
     "Please remove Pomtitle from the Startup folder or contact Kestrova."},
};

// Derived from the array itself, so adding an entry keeps the count right.
const UINT kPomTitleStringCount = sizeof kPomTitleStrings / sizeof kPomTitleStrings[0];
