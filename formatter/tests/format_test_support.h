// Shared pieces of the formatter tests: a sparse in-memory device with fault injection, and
// readers of the structures a run wrote. The engine is started by the engine tests' TestEngine,
// built here against the formatter's engine.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block_device.h"
#include "format_context.h"
#include "format_run.h"
#include "engine_test_support.h"
#include "volume_header_format.h"

// A device of `sectors` 512-byte sectors held sparsely in memory (unwritten sectors read as zeros).
class MemoryDevice final : public BlockDevice {
 public:
  explicit MemoryDevice(uint64_t sectors) : sectors_(sectors) {}
  NTSTATUS Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length, uint32_t flags,
                    uint32_t* transferred) override;
  uint64_t Length() override { return sectors_; }
  void RememberHeaderSector(uint64_t) override {}

  std::vector<uint8_t> Read(uint64_t offset, uint32_t length) const;
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes);
  // Writes the device to a sparse file of its size.
  void SaveTo(const std::filesystem::path& path) const;

  // Fault injection: after `n` more successful writes every write fails with `status`.
  void FailWritesAfter(uint64_t n, NTSTATUS status = STATUS_IO_DEVICE_ERROR) {
    writesLeft_ = n;
    failure_ = status;
  }
  uint64_t writes() const { return writes_; }
  uint64_t reads() const { return reads_; }
  uint64_t bytesWritten() const { return bytesWritten_; }

 private:
  uint64_t sectors_;
  std::map<uint64_t, std::vector<uint8_t>> data_;  // 512-byte sectors that were written
  uint64_t writesLeft_ = UINT64_MAX;
  NTSTATUS failure_ = STATUS_IO_DEVICE_ERROR;
  uint64_t writes_ = 0;
  uint64_t reads_ = 0;
  uint64_t bytesWritten_ = 0;
};

// A progress callback that records the steps and can ask to stop at one of them.
class RecordingProgress final : public FormatProgress {
 public:
  explicit RecordingProgress(uint32_t stopAtStep = UINT32_MAX) : stopAt_(stopAtStep) {}
  bool Report(uint32_t step, int64_t value) override {
    reports.push_back({step, value});
    return step == stopAt_;
  }
  std::vector<std::pair<uint32_t, int64_t>> reports;

 private:
  uint32_t stopAt_;
};

std::u16string Label(const std::string& ascii);

// The MDB at sector `sector` of the device (host order).
MasterDirectoryBlock ReadMdb(const MemoryDevice& device, uint64_t sector = 2);
VolumeHeader ReadVolumeHeader(const MemoryDevice& device, uint64_t offset);

// Runs `pomeridge check` on the device's contents; returns its output, `clean` tells the verdict.
std::string CheckWithPomeridge(const MemoryDevice& device, bool* clean);
std::filesystem::path TempPath(const std::string& suffix);
