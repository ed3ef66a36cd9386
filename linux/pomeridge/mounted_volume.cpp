#include "mounted_volume.h"
#include "engine_name_text.h"

#include <cstring>
#include <iostream>

#include "big_endian.h"
#include "cli_error.h"
#include "engine_globals.h"
#include "mac_path.h"
#include "volume_header_format.h"

namespace {

}  // namespace

MountedVolume::MountedVolume(const std::string& image, bool writable)
    : image_(image), location_(FindVolume(image, CommandImageOptions(), Platform())) {
  // A journal not yet replayed may hold changes the structures lack: such a volume is only read.
  const std::string journalReason = JournalReadOnlyReason(location_.journal);
  if (writable && !journalReason.empty()) throw CliError(image + ": the volume cannot be changed: " + journalReason);
  try {
    file_ = FileBlockDevice::Open(image, writable, location_.range);
  } catch (const DeviceOpenError& e) {
    throw CliError(image + ": " + e.what());
  }
  device_ = file_.get();
  if (writable) {
    // A commit that an earlier command could not finish is undone first.
    std::filesystem::path journal = JournalPathFor(image, location_.range ? location_.range->offset : 0);
    std::string problem;
    NTSTATUS recovered = JournaledBlockDevice::Recover(*file_, journal, &problem);
    if (!NT_SUCCESS(recovered)) throw CliError(image + ": " + (problem.empty() ? StatusText(recovered) : problem));
    journaled_ = std::make_unique<JournaledBlockDevice>(*file_, journal);
    device_ = journaled_.get();
  }
  MountRequest mount;
  mount.operation = EngineMountVolume;
  mount.target = device_;
  Run(mount, image);
  volume_ = mount.volume;
  if (!journalReason.empty()) std::cerr << "pomeridge: " << image << ": warning: " << journalReason << "\n";
}

MountedVolume::~MountedVolume() {
  // Without a commit nothing of the structures reaches the image.
  if (journaled_) journaled_->Discard();
  Unmount();
  if (journaled_) journaled_->Discard();
}

void MountedVolume::Unmount() {
  if (!volume_) return;
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume_;
  HfsEngineRequest(&unmount);
  volume_ = nullptr;
}

void MountedVolume::Commit() {
  FlushVolumeRequest flush;
  flush.operation = EngineFlushVolume;
  flush.flags = FLUSH_FLAG_FORK_DATES;
  flush.target = volume_;
  Run(flush, image_);
  Unmount();
  if (!journaled_) return;
  const NTSTATUS status = journaled_->Commit();
  if (NT_SUCCESS(status)) return;
  const std::string journal = JournalPathFor(image_, location_.range ? location_.range->offset : 0).string();
  const std::string unchanged = image_ + ": nothing was changed: ";
  if (file_->HostDiskFull() || status == STATUS_DISK_FULL)
    throw CliError(unchanged + "no space left on the disk that holds the image (or its rollback journal " + journal +
                   ")");
  if (status == STATUS_ACCESS_DENIED)
    throw CliError(unchanged + "the rollback journal " + journal +
                   " cannot be created: permission denied (the folder that holds the image must be writable)");
  if (status == STATUS_MEDIA_WRITE_PROTECTED)
    throw CliError(unchanged + "the rollback journal " + journal +
                   " cannot be created: the file system that holds the image is read-only");
  throw CliError(unchanged + "the changes could not be written (" + StatusText(status) + ")");
}

void MountedVolume::Run(EngineRequest& request, const std::string& what) {
  HfsEngineRequest(&request);
  if (!NT_SUCCESS(request.status) && file_->HostDiskFull())
    throw CliError(what + ": no space left on the disk that holds the image");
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
  if (NT_SUCCESS(file_->Transfer(sector, 0, VOLUME_HEADER_OFFSET, sizeof sector, TRANSFER_READ, nullptr)) &&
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
    request.name = EngineNameOf(name);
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

std::optional<CatalogInfo> MountedVolume::Lookup(uint32_t parentId, const std::u16string& macName) {
  std::u16string name = macName;
  CatalogInfo info;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.target = volume_;
  request.parentId = parentId;
  request.name = EngineNameOf(name);
  request.info = &info;
  HfsEngineRequest(&request);
  if (request.status == STATUS_OBJECT_NAME_NOT_FOUND || request.status == STATUS_NOT_FOUND ||
      request.status == STATUS_HFS_NAME_UNREPRESENTABLE || request.status == STATUS_HFS_NAME_TOO_LONG)
    return std::nullopt;
  CheckStatus(request.status, image_);
  return info;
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
  open.name = EngineNameOf(name);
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

void MountedVolume::WriteFork(const ResolvedNode& file, bool resource,
                              const std::function<size_t(uint8_t*, size_t)>& source) {
  std::u16string name = file.name;
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = file.parentId;
  open.name = EngineNameOf(name);
  open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
  Run(open, MacNameForDisplay(file.name));
  struct Closer {
    HfsFork* fork;
    ~Closer() {
      CloseForkRequest close;
      close.operation = EngineCloseFork;
      close.target = fork;
      HfsEngineRequest(&close);
    }
  } closer{open.fork};
  const std::string shown = MacNameForDisplay(file.name);
  auto setSize = [&](uint64_t size) {
    SetSizeRequest request;
    request.operation = EngineSetForkSize;
    request.target = open.fork;
    request.kind = SetEndOfFile;
    request.size = size;
    Run(request, shown);
  };
  setSize(0);
  constexpr size_t kChunk = 4 << 20;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  uint64_t offset = 0;
  for (;;) {
    size_t length = source(buffer.get(), kChunk);
    if (length == 0) break;
    setSize(offset + length);
    ForkIoRequest write;
    write.operation = EngineWriteFork;
    write.target = open.fork;
    write.offset = offset;
    write.length = static_cast<uint32_t>(length);
    write.buffer = buffer.get();
    Run(write, shown);
    if (write.transferred != length) throw CliError(shown + ": short write");
    offset += length;
  }
  FlushForkRequest flush;
  flush.operation = EngineFlushFork;
  flush.target = open.fork;
  Run(flush, shown);
}

CatalogInfo MountedVolume::Create(uint32_t parentId, const std::u16string& name, CatalogInfo initial,
                                  const std::string& shownPath) {
  std::u16string copy = name;
  CreateRequest request;
  request.operation = EngineCreateNode;
  request.target = volume_;
  request.parentId = parentId;
  request.name = EngineNameOf(copy);
  request.info = &initial;
  Run(request, shownPath);
  return initial;
}

void MountedVolume::Delete(const ResolvedNode& node, uint16_t flags, const std::string& shownPath) {
  std::u16string copy = node.name;
  DeleteRequest request;
  request.operation = EngineDeleteNode;
  request.flags = flags;
  request.target = volume_;
  request.parentId = node.parentId;
  request.name = EngineNameOf(copy);
  HfsEngineRequest(&request);
  if (request.status == STATUS_HFS_FOLDER_NOT_EMPTY) throw CliError(shownPath + ": the folder is not empty");
  if (request.status == STATUS_ACCESS_DENIED) throw CliError(shownPath + ": the file is in use");
  CheckStatus(request.status, shownPath);
}

void MountedVolume::Move(const ResolvedNode& node, uint32_t newParentId, const std::u16string& newName,
                         const std::string& shownPath) {
  std::u16string oldCopy = node.name;
  std::u16string newCopy = newName;
  MoveRequest request;
  request.operation = EngineMoveNode;
  request.target = volume_;
  request.parentId = node.parentId;
  request.oldName = EngineNameOf(oldCopy);
  request.newParentId = newParentId;
  request.newName = EngineNameOf(newCopy);
  HfsEngineRequest(&request);
  if (request.status == STATUS_OBJECT_NAME_COLLISION) throw CliError(shownPath + ": the destination exists");
  if (request.status == STATUS_ACCESS_DENIED) throw CliError(shownPath + ": a folder cannot move into itself");
  CheckStatus(request.status, shownPath);
}

void MountedVolume::SetInfo(const ResolvedNode& node, uint16_t mask, const CatalogInfo& info,
                            const std::string& shownPath) {
  std::u16string copy = node.name;
  CatalogInfo changed = info;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.flags = mask;
  request.target = volume_;
  request.parentId = node.parentId;
  request.name = EngineNameOf(copy);
  request.info = &changed;
  Run(request, shownPath);
}

void MountedVolume::Rename(const std::u16string& newName) {
  std::u16string copy = newName;
  VolumeInfoRequest request;
  request.operation = EngineSetVolumeInfo;
  request.flags = VOLINFO_FLAG_RENAME;
  request.target = volume_;
  request.name = EngineNameOf(copy);
  Run(request, image_);
}
