// The fields of an HFS wrapper's master directory block that place the embedded HFS+ volume.
#include "big_endian.h"
#include "finding_codes.h"
#include "volume_checks.h"
#include "volume_header_format.h"

using namespace finding;

std::optional<VolumeReader> LocateEmbeddedVolume(const VolumeReader& wrapper, const uint8_t* raw, FindingSink& sink) {
  const MasterDirectoryBlock mdb = MdbFromDisk(raw);
  const uint64_t start = uint64_t{mdb.firstBlockSector} * 512 + uint64_t{mdb.embedStartBlock} * mdb.blockSize;
  const uint64_t length = uint64_t{mdb.embedBlockCount} * mdb.blockSize;
  bool placed = true;
  if (mdb.embedBlockCount == 0) {
    sink.Add(kWrapperEmbed, "wrapper: the embedded volume has no blocks (embedBlockCount 0)");
    placed = false;
  }
  if (uint32_t{mdb.embedStartBlock} + mdb.embedBlockCount > mdb.totalBlocks)
    sink.Add(kWrapperEmbed, "wrapper: the embedded volume (blocks " + std::to_string(mdb.embedStartBlock) + "+" +
                                std::to_string(mdb.embedBlockCount) + ") runs past the wrapper's " +
                                std::to_string(mdb.totalBlocks) + " blocks");
  if (start + length > wrapper.Size()) {
    sink.Add(kWrapperEmbed, "wrapper: the embedded volume (bytes " + std::to_string(start) + "+" +
                                std::to_string(length) + ") runs past the end of the volume at " +
                                std::to_string(wrapper.Size()));
    placed = false;
  }
  if (!placed) return std::nullopt;
  VolumeReader embedded = wrapper.Range(start, length);
  uint8_t signature[2];
  if (!embedded.Read(VOLUME_HEADER_OFFSET, signature, sizeof signature) || Get16(signature) != SIGNATURE_HFS_PLUS) {
    sink.Add(kWrapperEmbed,
             "wrapper: no HFS+ volume header at the embedded volume's start (byte " + std::to_string(start) + ")");
    return std::nullopt;
  }
  return embedded;
}
