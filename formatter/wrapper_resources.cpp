#include "wrapper_resources.h"

#include "format_messages.h"

namespace {

// The note for systems that see only the wrapper (plain text, CR LF line ends).
constexpr char kNote[] =
    "This disk is formatted Mac OS Extended (HFS Plus).\r\n"
    "\r\n"
    "You are looking at a small Mac OS Standard (HFS) volume that surrounds\r\n"
    "the real Mac OS Extended volume of this disk. Only computers that know\r\n"
    "the Mac OS Extended format can see the files stored on it. Your system\r\n"
    "does not support that format, so it shows you this outer volume, which\r\n"
    "holds nothing but this short note.\r\n"
    "\r\n"
    "Your files have not been lost. All of them are kept safe inside the\r\n"
    "Mac OS Extended volume, and they appear as soon as the disk is used on\r\n"
    "a computer that reads Mac OS Extended disks:\r\n"
    "\r\n"
    "  - a Macintosh running Mac OS 8.1 or later;\r\n"
    "  - a PC with Pomeridge installed and with its Mac OS Extended support\r\n"
    "    turned on.\r\n"
    "\r\n"
    "Older systems, such as Mac OS 8.0, System 7 or a PC without Mac OS\r\n"
    "Extended support, can only show this outer volume. Please do not try\r\n"
    "to repair, reformat or initialize the disk on such a system: the\r\n"
    "files on the Mac OS Extended volume would then be erased for good.\r\n"
    "\r\n"
    "To exchange files with computers that cannot read Mac OS Extended\r\n"
    "disks, format a disk as Mac OS Standard (HFS) instead. Mac OS Standard\r\n"
    "disks can be read by every version of the Mac OS and by Pomeridge, but\r\n"
    "they use the disk space less efficiently, and file names are limited\r\n"
    "to 31 characters.\r\n"
    "\r\n"
    "About Mac OS Extended\r\n"
    "\r\n"
    "Mac OS Extended, also called HFS Plus, is the disk format that Apple\r\n"
    "introduced with Mac OS 8.1. It divides a disk into many more, smaller\r\n"
    "allocation blocks than Mac OS Standard, so that small files waste far\r\n"
    "less space on large disks. It also allows file names of up to 255\r\n"
    "Unicode characters and many more files on a single volume.\r\n"
    "\r\n"
    "To make sure that older systems do not mistake such a disk for an\r\n"
    "empty or damaged one, every Mac OS Extended volume is wrapped in a\r\n"
    "small Mac OS Standard volume like this one.\r\n"
    "\r\n"
    "This outer volume is locked. It cannot hold any files of its own, and\r\n"
    "nothing should ever be copied onto it.\r\n";
static_assert(sizeof kNote - 1 == 1940, "the wrapper's note is 1940 bytes");

// Finder type and creator of the note: a SimpleText document.
constexpr uint8_t kNoteTypeCreator[8] = {'t', 't', 'x', 't', 't', 't', 'r', 'o'};

}  // namespace

std::optional<std::string> FindWrapperResource(WrapperResourceKind kind, uint32_t id) {
  if (id != MSG_WRAPPER_FILE_NAME) return std::nullopt;
  switch (kind) {
    case WrapperResourceKind::Type:
      return std::string(reinterpret_cast<const char*>(kNoteTypeCreator), sizeof kNoteTypeCreator);
    case WrapperResourceKind::Data:
      return std::string(kNote, sizeof kNote - 1);
    case WrapperResourceKind::Resource:
      return std::nullopt;
  }
  return std::nullopt;
}
