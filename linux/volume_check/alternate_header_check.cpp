// The alternate copy of the volume header, 1024 bytes before the end of the volume. Apple's
// systems read the layout of the volume from it (for HFS, the B-tree files' extents), so it must
// agree with the primary copy on every field that places the volume's structures.
#include <cstring>
#include <span>

#include "finding_codes.h"
#include "volume_checks.h"
#include "volume_header_format.h"

using namespace finding;

namespace {

struct HeaderField {
  uint32_t offset;
  uint32_t length;
  const char* name;
};

// MasterDirectoryBlock fields that place the volume's structures.
constexpr HeaderField kHfsFields[] = {
    {0, 2, "signature"},
    {14, 2, "bitmap start sector"},
    {18, 2, "total blocks"},
    {20, 4, "allocation block size"},
    {28, 2, "first allocation block sector"},
    {124, 6, "embedded volume"},
    {130, 4, "extents file size"},
    {134, 12, "extents file extents"},
    {146, 4, "catalog file size"},
    {150, 12, "catalog file extents"},
};

// VolumeHeader fields of the same kind; for each special file its logical size, total blocks and
// first extents (its clump size is a hint only).
constexpr HeaderField kHfsPlusFields[] = {
    {0, 2, "signature"},
    {40, 4, "allocation block size"},
    {44, 4, "total blocks"},
    {112, 8, "allocation file size"},
    {124, 68, "allocation file blocks and extents"},
    {192, 8, "extents file size"},
    {204, 68, "extents file blocks and extents"},
    {272, 8, "catalog file size"},
    {284, 68, "catalog file blocks and extents"},
    {352, 8, "attributes file size"},
    {364, 68, "attributes file blocks and extents"},
    {432, 8, "startup file size"},
    {444, 68, "startup file blocks and extents"},
};

}  // namespace

void CheckAlternateHeader(const VolumeReader& volume, const uint8_t* primary, bool hfsPlus, FindingSink& sink) {
  const uint64_t wholeSectors = volume.Size() / 512 * 512;
  if (wholeSectors < VOLUME_HEADER_OFFSET + 512 + 1024) return;
  const uint64_t offset = wholeSectors - 1024;
  uint8_t alternate[VOLUME_HEADER_SIZE];
  if (!volume.Read(offset, alternate, sizeof alternate)) {
    sink.Add(kVolumeAlternateHeader, "the alternate volume header at byte " + std::to_string(offset) +
                                         " cannot be read");
    return;
  }
  std::string differing;
  for (const HeaderField& field : hfsPlus ? std::span<const HeaderField>(kHfsPlusFields)
                                          : std::span<const HeaderField>(kHfsFields)) {
    if (std::memcmp(primary + field.offset, alternate + field.offset, field.length) == 0) continue;
    differing += (differing.empty() ? "" : ", ") + std::string(field.name);
  }
  if (!differing.empty())
    sink.Add(kVolumeAlternateHeader, "the alternate volume header at byte " + std::to_string(offset) +
                                         " differs from the primary one in: " + differing);
}
