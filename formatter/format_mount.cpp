/*
 * Wraps one engine mount over a SectorAccess built on the area. The constructor mounts, the
 * request helpers send engine requests and turn failed statuses into FormatError, and Finish
 * flushes, unmounts and writes the cached sectors back. A caller mounts, creates the root folder,
 * files and volume information, then calls Finish. If an exception leaves early, the destructor
 * unmounts without checking errors; a non-null volume_ marks a mount still to be undone.
 */
#include "format_mount.h"
#include "engine_name_text.h"

#include <cstring>

#include "area_io.h"
#include "format_error.h"
#include "format_messages.h"

namespace {

// Used only by the destructor, so the request's status is never looked at.
void Unmount(HfsVolume* volume) {
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume;
  HfsEngineRequest(&unmount);
}

}  // namespace

// access_ is built before the body runs, so the engine sees the area through the sector cache. If
// the mount fails, volume_ stays null and no unmount follows.
FormatMount::FormatMount(BlockDevice& area, uint64_t sectors, uint32_t failureMessage) : access_(area, sectors) {
  MountRequest mount;
  mount.operation = EngineMountVolume;
  mount.target = static_cast<BlockDevice*>(&access_);
  HfsEngineRequest(&mount);
  if (!NT_SUCCESS(mount.status)) Raise(mount.status, failureMessage);
  volume_ = mount.volume;
}

FormatMount::~FormatMount() {
  if (volume_) Unmount(volume_);
}

void FormatMount::Raise(NTSTATUS status, uint32_t failureMessage) {
  // Precedence: a failure recorded by the sector access comes first, then the engine running out
  // of memory, then the caller's message.
  if (!NT_SUCCESS(access_.DeviceStatus())) RaiseFormatError(DeviceMessage(access_.DeviceStatus()), access_.DeviceStatus());
  if (status == STATUS_INSUFFICIENT_RESOURCES) RaiseFormatError(MSG_OUT_OF_MEMORY, status);
  RaiseFormatError(failureMessage, status);
}

void FormatMount::Run(EngineRequest& request, uint32_t failureMessage) {
  HfsEngineRequest(&request);
  if (!NT_SUCCESS(request.status)) Raise(request.status, failureMessage);
}

void FormatMount::CreateRootFolder(const std::u16string& label, uint64_t now, uint32_t failureMessage) {
  std::u16string name = label;
  CatalogInfo info;
  info.isFile = 0;
  info.createDate = info.modifyDate = now;
  CreateRequest create;
  create.operation = EngineCreateNode;
  create.flags = CREATE_FLAG_ROOT_FOLDER;
  create.target = volume_;
  // The root folder is created under parent id 1 with CREATE_FLAG_ROOT_FOLDER, while files are
  // created under parent id 2.
  create.parentId = 1;
  create.name = EngineNameOf(name);
  create.info = &info;
  Run(create, failureMessage);
}

VolumeInfoRequest FormatMount::GetInformation(uint32_t failureMessage) {
  VolumeInfoRequest info;
  info.operation = EngineGetVolumeInfo;
  info.target = volume_;
  Run(info, failureMessage);
  return info;
}

VolumeInfoRequest FormatMount::SetInformation(uint16_t flags, uint16_t volumeFlags, uint64_t createDate,
                                              uint32_t failureMessage) {
  VolumeInfoRequest info;
  info.operation = EngineSetVolumeInfo;
  info.flags = flags;
  info.target = volume_;
  info.volumeFlags = volumeFlags;
  info.createDate = createDate;
  Run(info, failureMessage);
  return info;
}

void FormatMount::WriteFork(const std::u16string& name, bool resource, const std::vector<uint8_t>& bytes,
                            uint32_t failureMessage) {
  std::u16string copy = name;
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = 2;
  open.name = EngineNameOf(copy);
  open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
  // A failed open raises at once. Once the open succeeds, the fork is always closed, whatever the
  // resize or write returned.
  Run(open, failureMessage);
  SetSizeRequest size;
  size.operation = EngineSetForkSize;
  size.target = open.fork;
  size.kind = SetEndOfFile;
  size.size = bytes.size();
  HfsEngineRequest(&size);
  NTSTATUS status = size.status;
  // The write is skipped when resizing failed or there are no bytes. A short write counts as
  // STATUS_DISK_FULL.
  if (NT_SUCCESS(status) && !bytes.empty()) {
    ForkIoRequest write;
    write.operation = EngineWriteFork;
    write.target = open.fork;
    write.length = static_cast<uint32_t>(bytes.size());
    write.buffer = const_cast<uint8_t*>(bytes.data());
    HfsEngineRequest(&write);
    status = write.status;
    if (NT_SUCCESS(status) && write.transferred != bytes.size()) status = STATUS_DISK_FULL;
  }
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.target = open.fork;
  HfsEngineRequest(&close);
  // Of the resize, the write and the close, the first failure is the one reported.
  if (NT_SUCCESS(status)) status = close.status;
  if (!NT_SUCCESS(status)) Raise(status, failureMessage);
}

void FormatMount::CreateFile(const std::u16string& name, const uint8_t typeCreator[8], const std::vector<uint8_t>& data,
                             const std::vector<uint8_t>& resource, uint64_t now, uint32_t failureMessage) {
  std::u16string copy = name;
  CatalogInfo info;
  info.isFile = 1;
  info.createDate = info.modifyDate = now;
  std::memcpy(info.finderInfo, typeCreator, 8);
  CreateRequest create;
  create.operation = EngineCreateNode;
  create.target = volume_;
  create.parentId = 2;
  create.name = EngineNameOf(copy);
  create.info = &info;
  Run(create, failureMessage);
  // Empty forks are never opened, so a file with no data and no resource bytes gets only its
  // catalog entry.
  if (!data.empty()) WriteFork(name, false, data, failureMessage);
  if (!resource.empty()) WriteFork(name, true, resource, failureMessage);
}

void FormatMount::Finish(uint32_t failureMessage) {
  FlushVolumeRequest flush;
  flush.operation = EngineFlushVolume;
  flush.flags = FLUSH_FLAG_FORK_DATES;
  flush.target = volume_;
  HfsEngineRequest(&flush);
  // volume_ is cleared before unmounting, so a throw from either Raise below does not make the
  // destructor unmount a second time.
  HfsVolume* volume = volume_;
  volume_ = nullptr;
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume;
  HfsEngineRequest(&unmount);
  // A flush failure is reported before an unmount failure. The sector cache reaches the area only
  // after both succeed.
  if (!NT_SUCCESS(flush.status)) Raise(flush.status, failureMessage);
  if (!NT_SUCCESS(unmount.status)) Raise(unmount.status, failureMessage);
  NTSTATUS written = access_.Flush();
  if (!NT_SUCCESS(written)) RaiseFormatError(DeviceMessage(written), written);
}
