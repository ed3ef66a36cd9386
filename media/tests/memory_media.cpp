/*
 * Backs the test device with a sparse map from offset to byte, in which an absent offset reads as
 * zero, so a large declared length costs nothing until bytes are put. Set-up calls (Put and its
 * big-endian helpers) write straight into the map and throw on out-of-range input. The MediaReader
 * and MediaWriter overrides log each call first, then apply an injected failure, then a bounds
 * check, and report by status. WriteBytes stores through Put, so later reads see what the code
 * under test wrote.
 */
#include "memory_media.h"

#include <stdexcept>

// Integer division: a 1 MiB device with 512-byte sectors reports 2048 sectors, and any remainder
// is dropped.
MemoryMedia::MemoryMedia(uint64_t length, uint32_t bytesPerSector, MediaDeviceKind kind)
    : geometry(DriveGeometry{length / bytesPerSector, 1, 1, bytesPerSector}), kind(kind), length(length) {}

void MemoryMedia::Put(uint64_t offset, const void* data, size_t size) {
  // Comparing size with length - offset, once offset <= length is known, avoids overflowing offset
  // + size.
  if (offset > length || size > length - offset) throw std::out_of_range("MemoryMedia::Put beyond the device");
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    // Zero bytes are erased rather than stored, so the map holds only nonzero bytes.
    if (p[i] != 0)
      bytes_[offset + i] = p[i];
    else
      bytes_.erase(offset + i);
  }
}

void MemoryMedia::Put16(uint64_t offset, uint16_t value) {
  // High byte first: 0x55AA puts 0x55 at offset and 0xAA after it.
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Put(offset, b, 2);
}

void MemoryMedia::Put32(uint64_t offset, uint32_t value) {
  Put16(offset, static_cast<uint16_t>(value >> 16));
  Put16(offset + 2, static_cast<uint16_t>(value));
}

uint8_t MemoryMedia::ByteAt(uint64_t offset) const {
  auto it = bytes_.find(offset);
  return it == bytes_.end() ? 0 : it->second;
}

std::vector<uint8_t> MemoryMedia::Get(uint64_t offset, size_t size) const {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = ByteAt(offset + i);
  return out;
}

NTSTATUS MemoryMedia::ReadChunk(uint64_t byteOffset, uint8_t* buffer) {
  reads.push_back(byteOffset);
  readBuffers.push_back(buffer);
  // Matches by offset, so every read there fails, not just the first one.
  if (failingRead && failingRead->first == byteOffset) return failingRead->second;
  // Only whole chunks are served; a chunk reaching past length returns STATUS_END_OF_FILE without
  // touching the buffer.
  if (byteOffset >= length || MEDIA_CHUNK_SIZE > length - byteOffset) return STATUS_END_OF_FILE;
  for (uint32_t i = 0; i < MEDIA_CHUNK_SIZE; ++i) buffer[i] = ByteAt(byteOffset + i);
  return STATUS_SUCCESS;
}

NTSTATUS MemoryMedia::QueryGeometry(DriveGeometry* answer) {
  if (!geometry) return STATUS_INVALID_DEVICE_REQUEST;
  *answer = *geometry;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryMedia::QueryLength(uint64_t* bytes) {
  if (!lengthKnown) return STATUS_INVALID_DEVICE_REQUEST;
  *bytes = length;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryMedia::QueryPartitionInformation(PartitionInformation* information, uint32_t* returnedBytes) {
  *returnedBytes = 0;
  if (!partitionInformation) return STATUS_INVALID_DEVICE_REQUEST;
  *information = *partitionInformation;
  *returnedBytes = partitionInformationBytes;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryMedia::WriteBytes(uint64_t byteOffset, const uint8_t* data, uint32_t size) {
  // The index is taken before logging, so failingWrite counts every write, failed ones included.
  const size_t index = writes.size();
  writes.push_back({byteOffset, std::vector<uint8_t>(data, data + size)});
  if (failingWrite && failingWrite->first == index) return failingWrite->second;
  if (byteOffset > length || size > length - byteOffset) return STATUS_END_OF_FILE;
  Put(byteOffset, data, size);
  return STATUS_SUCCESS;
}
