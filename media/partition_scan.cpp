#include "partition_scan.h"

#include <algorithm>

#include "big_endian.h"
#include "partition_map_format.h"
#include "settings.h"
#include "volume_header_format.h"

namespace {

// A map whose entry 1 claims this many entries or more is taken to have only entry 1.
constexpr uint32_t kMapEntryLimit = 128;

// Fields of the MasterDirectoryBlock that give the volume's own size.
constexpr size_t kMdbTotalBlocks = 18;       // drNmAlBlks, 16 bits
constexpr size_t kMdbBlockSize = 20;         // drAlBlkSiz, 32 bits
constexpr size_t kMdbFirstBlockSector = 28;  // drAlBlSt, 16 bits

// The scan's one buffer: holds one chunk of the device and reads another only when asked
// for a different one. Positions are relative to the base offset.
class ChunkCache {
 public:
  ChunkCache(MediaReader& reader, uint8_t* buffer, uint64_t base, std::optional<uint64_t> deviceLength)
      : reader_(reader), buffer_(buffer), base_(base), deviceLength_(deviceLength) {}

  // Loads the chunk at `position`. `*beyond` is set, and nothing read, when the chunk would
  // start past the largest position or past the end of a device that reported its length.
  NTSTATUS Load(uint64_t position, bool* beyond) {
    *beyond = false;
    if (holdsChunk_ && loadedPosition_ == position) return STATUS_SUCCESS;
    uint64_t absolute = 0;
    if (__builtin_add_overflow(base_, position, &absolute) || (deviceLength_ && absolute >= *deviceLength_)) {
      *beyond = true;
      return STATUS_SUCCESS;
    }
    holdsChunk_ = false;
    const NTSTATUS status = reader_.ReadChunk(absolute, buffer_);
    if (NT_SUCCESS(status)) {
      holdsChunk_ = true;
      loadedPosition_ = position;
    }
    return status;
  }

  const uint8_t* Data() const { return buffer_; }
  uint64_t Base() const { return base_; }

 private:
  MediaReader& reader_;
  uint8_t* buffer_;
  uint64_t base_;
  std::optional<uint64_t> deviceLength_;
  bool holdsChunk_ = false;
  uint64_t loadedPosition_ = 0;
};

struct ScanState {
  MediaReader& reader;
  const ScanOptions& options;
  ChunkCache& chunks;
  PartitionScan& scan;
};

uint64_t GeometryBytes(const DriveGeometry& g) {
  uint64_t bytes = g.cylinders;
  for (uint64_t factor : {uint64_t{g.tracksPerCylinder}, uint64_t{g.sectorsPerTrack}, uint64_t{g.bytesPerSector}})
    if (__builtin_mul_overflow(bytes, factor, &bytes)) return UINT64_MAX;
  return bytes;
}

// A bare volume: the partition the device reports, else the larger of the device's size
// (from its geometry) and the volume's own size (from its master directory block).
void AddBareVolume(ScanState& state) {
  if (state.options.queryPartitionInformation) {
    PartitionInformation information;
    uint32_t returned = 0;
    if (NT_SUCCESS(state.reader.QueryPartitionInformation(&information, &returned)) &&
        returned == PARTITION_INFORMATION_SIZE && information.partitionLength != 0) {
      state.scan.extents.push_back({0, information.startingOffset, information.partitionLength});
      return;
    }
  }
  const uint64_t base = state.chunks.Base();
  uint64_t deviceSize = 0;
  DriveGeometry geometry;
  if (NT_SUCCESS(state.reader.QueryGeometry(&geometry))) deviceSize = GeometryBytes(geometry);
  deviceSize = deviceSize > base ? deviceSize - base : 0;
  const uint8_t* mdb = state.chunks.Data() + VOLUME_HEADER_OFFSET;
  const uint64_t volumeSectors = uint64_t{Get32(mdb + kMdbBlockSize)} / 512 * Get16(mdb + kMdbTotalBlocks) +
                                 Get16(mdb + kMdbFirstBlockSector) + 2;
  state.scan.extents.push_back({base, base, std::max(deviceSize, volumeSectors * 512)});
}

bool IsPcBootSector(const uint8_t* chunk) {
  return HasPcBootSignature(chunk) && (chunk[0] == 0xEB || chunk[0] == 0xE9);
}

// Looks at the data area of an Apple_HF entry and adds it when it holds a volume.
NTSTATUS ExamineDataArea(ScanState& state, uint32_t blockSize, const PartitionMapEntry& entry,
                         uint32_t entryOneChecksum) {
  if (entry.logicalDataStart > entry.blockCount) return STATUS_SUCCESS;  // no data area inside the partition
  const uint64_t dataBlock = uint64_t{entry.physicalStart} + entry.logicalDataStart;
  uint64_t dataPosition = 0, headerPosition = 0, start = 0;
  if (__builtin_mul_overflow(dataBlock, uint64_t{blockSize}, &dataPosition) ||
      __builtin_add_overflow(dataPosition, VOLUME_HEADER_OFFSET, &headerPosition) ||
      __builtin_add_overflow(dataPosition, state.chunks.Base(), &start))
    return STATUS_SUCCESS;
  const uint64_t chunkPosition = headerPosition / MEDIA_CHUNK_SIZE * MEDIA_CHUNK_SIZE;
  bool beyond = false;
  const NTSTATUS status = state.chunks.Load(chunkPosition, &beyond);
  if (!NT_SUCCESS(status)) return status;
  if (beyond) return STATUS_SUCCESS;
  const uint8_t* chunk = state.chunks.Data();
  const uint16_t signature = Get16(chunk + ((headerPosition - chunkPosition) & ~uint64_t{1}));
  bool volume = signature == SIGNATURE_HFS || signature == SIGNATURE_HFS_PLUS;
  if (!volume && state.options.acceptPcFormattedPartitions && state.reader.IsWindowsXpOrLater())
    volume = IsPcBootSector(chunk);
  if (!volume) return STATUS_SUCCESS;
  if (state.scan.extents.empty()) state.scan.scanSignature = entryOneChecksum;
  const uint64_t length = (uint64_t{entry.blockCount} - entry.logicalDataStart) * blockSize;
  state.scan.extents.push_back({start, start, length});
  return STATUS_SUCCESS;
}

// Walks the map with block size `blockSize` (a non-zero multiple of 512, so every entry
// lies whole inside one chunk): entry n at byte n x blockSize, until the first entry
// without "PM" or the last entry that entry 1 counts.
NTSTATUS WalkMap(ScanState& state, uint32_t blockSize) {
  uint32_t entries = 1;  // until entry 1 tells
  uint32_t entryOneChecksum = 0;
  for (uint32_t n = 1; n <= entries; ++n) {
    const uint64_t position = uint64_t{n} * blockSize;
    const uint64_t chunkPosition = position / MEDIA_CHUNK_SIZE * MEDIA_CHUNK_SIZE;
    bool beyond = false;
    const NTSTATUS status = state.chunks.Load(chunkPosition, &beyond);
    if (!NT_SUCCESS(status)) return status;
    if (beyond) break;
    const uint8_t* block = state.chunks.Data() + (position - chunkPosition);
    const PartitionMapEntry entry = ReadPartitionMapEntry(block);
    if (entry.signature != PARTITION_MAP_ENTRY_SIGNATURE) break;
    if (n == 1) {
      entries = entry.mapBlockCount >= kMapEntryLimit ? 1 : entry.mapBlockCount;
      entryOneChecksum = HeaderChecksum(block);
      if (entries == 0) break;
    }
    if (!HasAppleHfsType(entry)) continue;
    const NTSTATUS examined = ExamineDataArea(state, blockSize, entry, entryOneChecksum);
    if (!NT_SUCCESS(examined)) return examined;
  }
  return STATUS_SUCCESS;
}

uint32_t RoundedBlockSize(uint32_t size) { return size / 512 * 512; }

}  // namespace

NTSTATUS ScanPartitions(MediaReader& reader, const Settings& settings, const ScanOptions& options,
                        PartitionScan* scan) {
  *scan = PartitionScan{};
  std::vector<uint8_t> ownBuffer;
  uint8_t* buffer = options.buffer;
  if (buffer == nullptr) {
    ownBuffer.resize(MEDIA_CHUNK_SIZE);
    buffer = ownBuffer.data();
  }
  std::optional<uint64_t> deviceLength;
  if (uint64_t length = 0; NT_SUCCESS(reader.QueryLength(&length))) deviceLength = length;
  ChunkCache chunks(reader, buffer, options.baseOffset.value_or(0), deviceLength);
  ScanState state{reader, options, chunks, *scan};

  bool beyond = false;
  NTSTATUS status = chunks.Load(0, &beyond);
  if (!NT_SUCCESS(status)) return status;
  if (beyond) return STATUS_END_OF_FILE;
  if (Get16(chunks.Data() + VOLUME_HEADER_OFFSET) == SIGNATURE_HFS) {
    AddBareVolume(state);
    return STATUS_SUCCESS;
  }

  const DriverDescriptor descriptor = ReadDriverDescriptor(chunks.Data());
  uint32_t blockSize = 0;
  if (descriptor.signature == DRIVER_DESCRIPTOR_SIGNATURE) {
    blockSize = descriptor.blockSize;
  } else if (settings.Block0RequireERSignature == 1) {
    return STATUS_SUCCESS;
  } else if (settings.Block0SubstituteBlockSize >= 512) {
    blockSize = settings.Block0SubstituteBlockSize;
  } else {
    DriveGeometry geometry;
    status = reader.QueryGeometry(&geometry);
    if (!NT_SUCCESS(status)) return status;
    blockSize = geometry.bytesPerSector;
  }
  blockSize = RoundedBlockSize(blockSize);

  // A block size that rounds down to 0 cannot be walked; the 512-byte walk comes next.
  if (blockSize != 0) {
    status = WalkMap(state, blockSize);
    if (!NT_SUCCESS(status)) return status;
  }
  if (scan->extents.empty() && blockSize != 512) {
    status = WalkMap(state, 512);
    if (!NT_SUCCESS(status)) return status;
  }
  if (scan->extents.empty()) {
    DriveGeometry geometry;
    if (NT_SUCCESS(reader.QueryGeometry(&geometry))) {
      const uint32_t sectorSize = RoundedBlockSize(geometry.bytesPerSector);
      if (sectorSize != 0 && sectorSize != 512 && sectorSize != blockSize) status = WalkMap(state, sectorSize);
    }
  }
  return status;
}
