// The engine as the write-path model test drives it: one mounted volume over any BlockDevice,
// every request built in full (open forks stay open across requests, all set-size kinds, set
// masks), each returning the request's status.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "block_device.h"
#include "engine_name_text.h"
#include "engine_request.h"

namespace write_model {

class EngineClient {
 public:
  explicit EngineClient(BlockDevice& device) {
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = &device;
    HfsEngineRequest(&mount);
    mountStatus_ = mount.status;
    volume_ = NT_SUCCESS(mount.status) ? mount.volume : nullptr;
  }
  ~EngineClient() { Unmount(); }
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  NTSTATUS mountStatus() const { return mountStatus_; }
  bool mounted() const { return volume_ != nullptr; }

  NTSTATUS Unmount() {
    if (!volume_) return STATUS_SUCCESS;
    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = volume_;
    HfsEngineRequest(&unmount);
    volume_ = nullptr;
    return unmount.status;
  }

  NTSTATUS FlushVolume(bool forkDates) {
    FlushVolumeRequest flush;
    flush.operation = EngineFlushVolume;
    flush.flags = forkDates ? FLUSH_FLAG_FORK_DATES : 0;
    flush.target = volume_;
    HfsEngineRequest(&flush);
    return flush.status;
  }

  VolumeInfoRequest Info() {
    VolumeInfoRequest info;
    info.operation = EngineGetVolumeInfo;
    info.target = volume_;
    HfsEngineRequest(&info);
    return info;
  }

  // Renames the volume (its root folder; on HFS also the MDB's name).
  NTSTATUS RenameVolume(std::u16string name) {
    VolumeInfoRequest request;
    request.operation = EngineSetVolumeInfo;
    request.flags = VOLINFO_FLAG_RENAME;
    request.target = volume_;
    request.name = EngineNameOf(name);
    HfsEngineRequest(&request);
    return request.status;
  }

  NTSTATUS Create(uint32_t parent, std::u16string name, CatalogInfo* info) {
    CreateRequest request;
    request.operation = EngineCreateNode;
    request.target = volume_;
    request.parentId = parent;
    request.name = EngineNameOf(name);
    request.info = info;
    HfsEngineRequest(&request);
    return request.status;
  }

  NTSTATUS Delete(uint32_t parent, std::u16string name, uint16_t flags, CatalogInfo* before = nullptr) {
    DeleteRequest request;
    request.operation = EngineDeleteNode;
    request.flags = flags;
    request.target = volume_;
    request.parentId = parent;
    request.name = EngineNameOf(name);
    request.info = before;
    HfsEngineRequest(&request);
    return request.status;
  }

  NTSTATUS Move(uint32_t parent, std::u16string name, uint32_t newParent, std::u16string newName,
                CatalogInfo* moved = nullptr) {
    MoveRequest request;
    request.operation = EngineMoveNode;
    request.target = volume_;
    request.parentId = parent;
    request.oldName = EngineNameOf(name);
    request.newParentId = newParent;
    request.newName = EngineNameOf(newName);
    request.info = moved;
    HfsEngineRequest(&request);
    return request.status;
  }

  NTSTATUS GetInfo(uint32_t parent, std::u16string name, CatalogInfo* info) {
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.target = volume_;
    request.parentId = parent;
    request.name = EngineNameOf(name);
    request.info = info;
    HfsEngineRequest(&request);
    return request.status;
  }

  NTSTATUS GetInfoById(uint32_t id, CatalogInfo* info, uint32_t* parent, std::u16string* name) {
    char16_t buffer[256];
    info->nodeId = id;
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.flags = CATINFO_FLAG_BY_ID;
    request.target = volume_;
    request.name.buffer = buffer;
    request.name.capacity = sizeof buffer;
    request.info = info;
    HfsEngineRequest(&request);
    if (NT_SUCCESS(request.status)) {
      *parent = request.parentId;
      name->assign(buffer, request.name.length / 2);
    }
    return request.status;
  }

  NTSTATUS SetInfo(uint32_t parent, std::u16string name, uint16_t mask, CatalogInfo* info) {
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.flags = mask;
    request.target = volume_;
    request.parentId = parent;
    request.name = EngineNameOf(name);
    request.info = info;
    HfsEngineRequest(&request);
    return request.status;
  }

  // Sets information on the node info->nodeId, found through its thread record.
  NTSTATUS SetInfoById(uint16_t mask, CatalogInfo* info) {
    CatalogInfoRequest request;
    request.operation = EngineCatalogInfo;
    request.flags = static_cast<uint16_t>(mask | CATINFO_FLAG_BY_ID);
    request.target = volume_;
    request.info = info;
    HfsEngineRequest(&request);
    return request.status;
  }

  // All entries of a folder by forward reads.
  NTSTATUS List(uint32_t folder, std::vector<std::pair<std::u16string, CatalogInfo>>* entries) {
    OpenEnumerationRequest open;
    open.operation = EngineOpenEnumeration;
    open.target = volume_;
    open.directoryId = folder;
    HfsEngineRequest(&open);
    if (!NT_SUCCESS(open.status)) return open.status;
    NTSTATUS end = STATUS_SUCCESS;
    for (int guard = 0; guard < 100000; ++guard) {
      char16_t buffer[256];
      CatalogInfo info;
      ReadNextEntryRequest next;
      next.operation = EngineReadNextEntry;
      next.flags = READNEXT_FLAG_FORWARD;
      next.target = open.context;
      next.name.buffer = buffer;
      next.name.capacity = sizeof buffer;
      next.info = &info;
      HfsEngineRequest(&next);
      if (!NT_SUCCESS(next.status)) {
        end = next.status;
        break;
      }
      entries->emplace_back(std::u16string(buffer, next.name.length / 2), info);
    }
    CloseEnumerationRequest close;
    close.operation = EngineCloseEnumeration;
    close.target = open.context;
    HfsEngineRequest(&close);
    return end == STATUS_NO_MORE_FILES ? STATUS_SUCCESS : end;
  }

  NTSTATUS OpenFork(uint32_t parent, std::u16string name, int forkType, HfsFork** fork) {
    OpenForkRequest open;
    open.operation = EngineOpenFork;
    open.target = volume_;
    open.parentId = parent;
    open.name = EngineNameOf(name);
    open.forkSelector = forkType == 1 ? FORK_SELECT_RESOURCE : 0;
    HfsEngineRequest(&open);
    *fork = open.fork;
    return open.status;
  }

  NTSTATUS CloseFork(HfsFork* fork, bool noDate) {
    CloseForkRequest close;
    close.operation = EngineCloseFork;
    close.flags = noDate ? CLOSEFORK_FLAG_NO_DATE : 0;
    close.target = fork;
    HfsEngineRequest(&close);
    return close.status;
  }

  NTSTATUS FlushFork(HfsFork* fork) {
    FlushForkRequest flush;
    flush.operation = EngineFlushFork;
    flush.target = fork;
    HfsEngineRequest(&flush);
    return flush.status;
  }

  NTSTATUS Write(HfsFork* fork, uint64_t offset, const std::vector<uint8_t>& data, uint16_t flags,
                 uint32_t* transferred) {
    ForkIoRequest write;
    write.operation = EngineWriteFork;
    write.flags = flags;
    write.target = fork;
    write.offset = offset;
    write.length = static_cast<uint32_t>(data.size());
    write.buffer = const_cast<uint8_t*>(data.data());
    HfsEngineRequest(&write);
    *transferred = write.transferred;
    return write.status;
  }

  // Reads a whole fork from its start: its logical size as the fork reports it, read straight
  // into `data`; a read at the end must then give nothing more.
  NTSTATUS ReadAll(HfsFork* fork, std::vector<uint8_t>* data) {
    const ForkInfoRequest info = ForkInfo(fork);
    if (!NT_SUCCESS(info.status)) return info.status;
    data->resize(info.logicalSize);
    constexpr uint64_t kPiece = 16u << 20;
    uint8_t probe[1];
    for (uint64_t offset = 0;;) {
      const uint64_t left = data->size() - offset;
      ForkIoRequest read;
      read.operation = EngineReadFork;
      read.target = fork;
      read.offset = offset;
      read.length = static_cast<uint32_t>(left == 0 ? 1 : std::min(left, kPiece));
      read.buffer = left == 0 ? probe : data->data() + offset;
      HfsEngineRequest(&read);
      if (!NT_SUCCESS(read.status)) return read.status;
      if (left == 0) return read.transferred == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
      if (read.transferred != read.length) {
        data->resize(offset + read.transferred);
        return STATUS_END_OF_FILE;
      }
      offset += read.transferred;
    }
  }

  NTSTATUS SetSize(HfsFork* fork, uint32_t kind, uint64_t size, uint64_t* logical, uint64_t* physical) {
    SetSizeRequest request;
    request.operation = EngineSetForkSize;
    request.target = fork;
    request.kind = kind;
    request.size = size;
    HfsEngineRequest(&request);
    *logical = request.logicalSize;
    *physical = request.physicalSize;
    return request.status;
  }

  ForkInfoRequest ForkInfo(HfsFork* fork) {
    ForkInfoRequest info;
    info.operation = EngineGetForkInfo;
    info.target = fork;
    HfsEngineRequest(&info);
    return info;
  }

 private:
  HfsVolume* volume_ = nullptr;
  NTSTATUS mountStatus_ = STATUS_UNSUCCESSFUL;
};

}  // namespace write_model
