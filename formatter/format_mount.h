// A volume of the area mounted with the formatter's engine build over a fresh sector access,
// for one stage of a format run, and the engine requests the run sends to it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine_request.h"
#include "sector_access.h"

class FormatMount {
 public:
  // Mounts the whole area (the engine finds an embedded HFS+ volume by itself); a failure
  // raises FormatError with `failureMessage`.
  FormatMount(BlockDevice& area, uint64_t sectors, uint32_t failureMessage);
  // Unmounts a volume that Finish did not (after a failure), ignoring errors.
  ~FormatMount();
  FormatMount(const FormatMount&) = delete;
  FormatMount& operator=(const FormatMount&) = delete;

  // Runs a request against the mounted volume; a failure raises FormatError: the device message
  // when the device failed, 10323 when memory ran out, else `failureMessage`.
  void Run(EngineRequest& request, uint32_t failureMessage);

  // Creates the root folder under `label` with both dates set to `now` (host time).
  void CreateRootFolder(const std::u16string& label, uint64_t now, uint32_t failureMessage);
  VolumeInfoRequest GetInformation(uint32_t failureMessage);
  // Operation 6 with `flags`, the attribute values `volumeFlags` and the creation date given.
  VolumeInfoRequest SetInformation(uint16_t flags, uint16_t volumeFlags, uint64_t createDate, uint32_t failureMessage);
  // Creates a file in the root folder and gives it its forks.
  void CreateFile(const std::u16string& name, const uint8_t typeCreator[8], const std::vector<uint8_t>& data,
                  const std::vector<uint8_t>& resource, uint64_t now, uint32_t failureMessage);

  // Flushes the volume, unmounts it and writes the cached sectors back; any failure raises
  // FormatError (the engine ignores flush errors at unmount, so the flush comes first).
  void Finish(uint32_t failureMessage);

  HfsVolume* volume() const { return volume_; }
  SectorAccess& access() { return access_; }

 private:
  void Raise(NTSTATUS status, uint32_t failureMessage);
  void WriteFork(const std::u16string& name, bool resource, const std::vector<uint8_t>& bytes, uint32_t failureMessage);

  SectorAccess access_;
  HfsVolume* volume_ = nullptr;
};
