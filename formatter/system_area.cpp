/*
 * Overwrites the system area of a new volume with zeros in writes of at most CLEAR_WRITE_SECTORS
 * sectors. The chosen boot-block fill goes only into the first 1024 bytes of the first write.
 */
#include "system_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "area_io.h"
#include "format_messages.h"

namespace {

constexpr uint8_t FLOPPY_FILL = 0xF6;
constexpr uint32_t SUPERDISK_MARK_OFFSET = 39;
const uint8_t kSuperDiskMark[] = {0x11, 0x09, 0x25, 0x2E, 'S', 'u', 'p', 'e', 'r', 'D', 'i', 's', 'k', 0x00};

}  // namespace

void FillBootBlocks(BootBlocks kind, uint8_t* bytes) {
  std::memset(bytes, kind == BootBlocks::Floppy ? FLOPPY_FILL : 0, 1024);
  if (kind == BootBlocks::SuperDisk) std::memcpy(bytes + SUPERDISK_MARK_OFFSET, kSuperDiskMark, sizeof kSuperDiskMark);
}

void ClearSystemArea(BlockDevice& area, uint64_t start, uint32_t sectors, BootBlocks boot, FormatProgress* progress) {
  // The first report carries the negated total, which sets the step's range; later reports carry
  // the number of sectors done so far.
  ReportProgress(progress, STEP_SYSTEM_AREA, -static_cast<int64_t>(sectors));
  std::vector<uint8_t> buffer(CLEAR_WRITE_SECTORS * 512, 0);
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t count = std::min(CLEAR_WRITE_SECTORS, sectors - done);
    if (done == 0) FillBootBlocks(boot, buffer.data());
    WriteArea(area, start + uint64_t{done} * 512, buffer.data(), count * 512);
    // Clearing the boot bytes after the first write keeps the fill out of later chunks.
    if (done == 0) std::memset(buffer.data(), 0, 1024);
    done += count;
    ReportProgress(progress, STEP_SYSTEM_AREA, done);
  }
}
