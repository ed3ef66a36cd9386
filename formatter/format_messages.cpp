/*
 * Maps message ids and progress step numbers to the texts the formatter shows, using two fixed
 * tables searched at call time. FindFormatString does the lookup, FormatMessageText adds a
 * fallback for ids the table lacks, and FormatStepText indexes the step table directly.
 */
#include "format_messages.h"

#include <cstdio>

namespace {

struct MessageEntry {
  uint32_t id;
  const char* text;
};

// The table is searched linearly, so ids need not be sorted, and with a duplicate id the first
// entry wins. Texts containing %s are templates for the caller to fill.
const MessageEntry kMessages[] = {
    {10221,
     "The disk has been successfully formatted.\n\n\n     %s bytes total disk space\n\n     %s bytes used by system "
     "files\n\n     %s bytes in bad sectors\n\n     %s bytes available on disk"},
    {10223, "Format aborted by the user."},
    {10241, "Where_have_all_my_files_gone?"},
    {10263,
     "The volume contains bad sectors. Pomformat cannot format a volume with bad sectors as a Mac Os Extended "
     "volume. Should Pomformat format the volume as Mac Os Standard and continue?"},
    {10323,
     "An unrecoverable error occured during formatting.\nPlease restart Pomformat and try formatting again.\nWindows "
     "Error:\n%s"},
    {10324, "An unrecoverable error occured during formatting.\nPlease restart Pomformat and try formatting again."},
    {10325, "The label is invalid. Check that no invalid\ncolons are used or shorten the label."},
    {10701, "A system sector is damaged.\nPomformat cannot format this disk.\nPlease use another disk."},
    {10801, "Pomformat could not write to the device.\nPlease check that the device is not write protected."},
    {10802,
     "Pomformat could not access the device. Please check that\nthe drive door is closed, and that the medium is "
     "inserted correctly."},
    {11003,
     "An unexpected error occured. Please check your hardware,\nand try to format the disk with the Windows "
     "formatter."},
    {11006,
     "The device driver reported that the volume is larger than 1000 gigabytes.\nThis formatter does not support "
     "such volumes."},
};

// Indexed by step number, so the order must match FormatStep. Entry 5 is empty and gives the same
// "" as an out-of-range step.
const char* const kStepTexts[] = {
    "Initializing...",
    "Analyzing current format...",
    "Preparing media...",
    "Formatting disk tracks...",
    "Verifying sectors...",
    "",
    "Preparing sector access...",
    "Initializing system information...",
    "Creating root directory...",
    "Creating frame volume...",
    "Creating HFS+ root directory...",
    "Format finished.",
};

}  // namespace

bool FindFormatString(uint32_t id, std::string* text) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.id == id) {
      *text = entry.text;
      return true;
    }
  }
  // When no entry matches, *text is left untouched.
  return false;
}

std::string FormatMessageText(uint32_t id, uint32_t errorCode) {
  std::string text;
  if (FindFormatString(id, &text)) return text;
  char buffer[64];
  // The fallback shows both values in hex: id 99 with error 5 gives "Internal Error: Code 63h,
  // Error 5h". The 64-byte buffer holds even two eight-digit values (47 characters).
  std::snprintf(buffer, sizeof buffer, "Internal Error: Code %xh, Error %xh", static_cast<unsigned>(id),
                static_cast<unsigned>(errorCode));
  return buffer;
}

std::string FormatStepText(uint32_t step) {
  // Checks the step against the table's element count, so any step past the last entry yields ""
  // instead of a read beyond the table.
  if (step >= sizeof kStepTexts / sizeof kStepTexts[0]) return "";
  return kStepTexts[step];
}
