#include "mounted_volume.h"

#include <cstring>

#include "big_endian.h"
#include "cli_error.h"
#include "mac_path.h"
#include "volume_header_format.h"

namespace {

EngineName NameOf(std::u16string& text) {
  EngineName name;
  name.buffer = text.data();
  name.capacity = static_cast<uint16_t>(text.size() * 2);
  name.length = static_cast<uint16_t>(text.size() * 2);
  return name;
}

}  // namespace

MountedVolume::MountedVolume(const std::string& image, bool writable) : image_(image) {
  try {
    device_ = FileBlockDevice::Open(image, writable);
  } catch (const DeviceOpenError& e) {
    throw CliError(image + ": " + e.what());
  }
  MountRequest mount;
  mount.operation = EngineMountVolume;
  mount.target = device_.get();
  Run(mount, image);
  volume_ = mount.volume;
}

MountedVolume::~MountedVolume() {
  if (!volume_) return;
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume_;
  HfsEngineRequest(&unmount);
}

void MountedVolume::Run(EngineRequest& request, const std::string& what) {
  HfsEngineRequest(&request);
  CheckStatus(request.status, what);
}

VolumeInfoRequest MountedVolume::Information() {
  VolumeInfoRequest info;
  info.operation = EngineGetVolumeInfo;
  info.target = volume_;
  Run(info, image_);
  return info;
}

VolumeFormat MountedVolume::Format() {
  if (!(Information().volumeFlags & VOLUME_FLAG_HFS_PLUS)) return VolumeFormat::Hfs;
  uint8_t sector[512];
  if (NT_SUCCESS(device_->Transfer(sector, 0, VOLUME_HEADER_OFFSET, sizeof sector, TRANSFER_READ, nullptr)) &&
      Get16(sector) == SIGNATURE_HFS)
    return VolumeFormat::WrappedHfsPlus;
  return VolumeFormat::HfsPlus;
}

std::u16string MountedVolume::VolumeName() {
  char16_t buffer[256];
  CatalogInfo info;
  info.nodeId = 2;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.flags = CATINFO_FLAG_BY_ID;
  request.target = volume_;
  request.name.buffer = buffer;
  request.name.capacity = sizeof buffer;
  request.info = &info;
  Run(request, image_ + ": root folder");
  return std::u16string(buffer, request.name.length / 2);
}

ResolvedNode MountedVolume::Resolve(const std::vector<std::u16string>& names, const std::string& shownPath) {
  ResolvedNode node;
  node.isRoot = true;
  node.info.nodeId = 2;
  node.parentId = 1;
  node.name = VolumeName();
  CatalogInfoRequest root;
  root.operation = EngineCatalogInfo;
  root.flags = CATINFO_FLAG_BY_ID;
  root.target = volume_;
  root.info = &node.info;
  Run(root, image_ + ": root folder");
  for (const std::u16string& part : names) {
    if (node.info.isFile) throw CliError(shownPath + ": " + StatusText(STATUS_NOT_A_DIRECTORY));
    std::u16string name = part;
    CatalogInfo info;
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.target = volume_;
    request.parentId = node.info.nodeId;
    request.name = NameOf(name);
    request.info = &info;
    HfsEngineRequest(&request);
    CheckStatus(request.status, shownPath);
    node.parentId = node.info.nodeId;
    node.name = part;
    node.info = info;
    node.isRoot = false;
  }
  return node;
}

std::vector<FolderEntry> MountedVolume::ListFolder(uint32_t folderId) {
  OpenEnumerationRequest open;
  open.operation = EngineOpenEnumeration;
  open.target = volume_;
  open.directoryId = folderId;
  Run(open, image_);
  std::vector<FolderEntry> entries;
  NTSTATUS status;
  for (;;) {
    char16_t buffer[256];
    FolderEntry entry;
    ReadNextEntryRequest next;
    next.operation = EngineReadNextEntry;
    next.flags = READNEXT_FLAG_FORWARD;
    next.target = open.context;
    next.name.buffer = buffer;
    next.name.capacity = sizeof buffer;
    next.info = &entry.info;
    HfsEngineRequest(&next);
    status = next.status;
    if (!NT_SUCCESS(status)) break;
    entry.name.assign(buffer, next.name.length / 2);
    entries.push_back(std::move(entry));
  }
  CloseEnumerationRequest close;
  close.operation = EngineCloseEnumeration;
  close.target = open.context;
  HfsEngineRequest(&close);
  if (status != STATUS_NO_MORE_FILES) CheckStatus(status, image_);
  return entries;
}

void MountedVolume::ReadFork(const ResolvedNode& file, bool resource,
                             const std::function<void(const uint8_t*, size_t)>& sink) {
  std::u16string name = file.name;
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = file.parentId;
  open.name = NameOf(name);
  open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
  Run(open, MacNameForDisplay(file.name));
  constexpr uint32_t kChunk = 4 << 20;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  NTSTATUS status = STATUS_SUCCESS;
  for (uint64_t offset = 0;; offset += kChunk) {
    ForkIoRequest read;
    read.operation = EngineReadFork;
    read.target = open.fork;
    read.offset = offset;
    read.length = kChunk;
    read.buffer = buffer.get();
    HfsEngineRequest(&read);
    status = read.status;
    if (!NT_SUCCESS(status) || read.transferred == 0) break;
    sink(buffer.get(), read.transferred);
    if (read.transferred < kChunk) break;
  }
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.flags = CLOSEFORK_FLAG_NO_DATE;
  close.target = open.fork;
  HfsEngineRequest(&close);
  CheckStatus(status, MacNameForDisplay(file.name));
}
