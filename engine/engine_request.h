// Engine requests: the only way a front end reaches the volume engine. One block per
// operation; the common header carries the family signature, the operation, flags and status.
#pragma once
#include <cstdint>

#include "ntstatus.h"

class BlockDevice;
struct HfsVolume;
struct HfsFork;
struct EnumerationContext;

constexpr uint8_t ENGINE_REQUEST_SIGNATURE = 0x4E;
constexpr uint16_t ENGINE_FLAG_RAISE = 0x8000;  // re-throw a failure to the caller

// Engine-private statuses (customer bit, facility 0x4E).
constexpr NTSTATUS STATUS_HFS_ENTRY_REMOVED = 0x204E0032;
constexpr NTSTATUS STATUS_HFS_NAME_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xE04E0011u);
constexpr NTSTATUS STATUS_HFS_NAME_UNREPRESENTABLE = static_cast<NTSTATUS>(0xE04E0012u);
constexpr NTSTATUS STATUS_HFS_NAME_TOO_LONG = static_cast<NTSTATUS>(0xE04E0013u);
constexpr NTSTATUS STATUS_HFS_FOLDER_NOT_EMPTY = static_cast<NTSTATUS>(0xE04E0031u);

enum EngineOperation : uint8_t {
  EngineMountVolume = 1,
  EngineUnmountVolume = 2,
  EngineDiscardHeader = 3,
  EngineFlushVolume = 4,
  EngineGetVolumeInfo = 5,
  EngineSetVolumeInfo = 6,
  EngineOpenEnumeration = 9,
  EngineReadNextEntry = 10,
  EngineRepositionEnumeration = 11,
  EngineCloseEnumeration = 12,
  EngineCreateNode = 13,
  EngineDeleteNode = 14,
  EngineMoveNode = 15,
  EngineCatalogInfo = 16,
  EngineOpenFork = 17,
  EngineReadFork = 18,
  EngineWriteFork = 19,
  EngineSetForkSize = 20,
  EngineSetMappingMode = 21,
  EngineGetForkInfo = 22,
  EngineFlushFork = 23,
  EngineCloseFork = 24,
};

struct EngineRequest {
  uint8_t signature = ENGINE_REQUEST_SIGNATURE;
  uint8_t operation = 0;
  uint16_t flags = 0;
  NTSTATUS status = 0;
  void* target = nullptr;  // device (mount), HfsVolume, enumeration or HfsFork
};

// The engine's name argument: UTF-16 text; capacity and length in bytes.
struct EngineName {
  char16_t* buffer = nullptr;
  uint16_t capacity = 0;
  uint16_t length = 0;
  uint32_t encoding = 0;
};

// Node information exchanged with the front ends.
struct CatalogInfo {
  uint8_t isFile = 0;
  uint32_t nodeId = 0;
  uint8_t finderInfo[16] = {};
  uint8_t extFinderInfo[16] = {};
  uint64_t valenceOrDataLogical = 0;
  uint64_t dataPhysical = 0;
  uint64_t rsrcLogical = 0;
  uint64_t rsrcPhysical = 0;
  uint32_t attributeMask = 0;
  uint32_t attributes = 0;  // bits 0-15 Finder flags; bit 31 locked; bit 30 file flags bit 6
  uint64_t createDate = 0;
  uint64_t modifyDate = 0;
};
constexpr uint32_t CATALOG_ATTR_LOCKED = 0x80000000u;
constexpr uint32_t CATALOG_ATTR_FLAG6 = 0x40000000u;

// --- volume operations (1 to 6) ---
constexpr uint16_t MOUNT_FLAG_RANGE_GIVEN = 0x0001;
struct MountRequest : EngineRequest {  // target: BlockDevice*
  uint64_t partitionOffset = 0;
  uint64_t partitionLength = 0;
  HfsVolume* volume = nullptr;
};

constexpr uint16_t UNMOUNT_FLAG_NO_WAIT = 0x0002;
struct UnmountRequest : EngineRequest {
  BlockDevice* device = nullptr;
};

constexpr uint16_t FLUSH_FLAG_FORK_DATES = 0x0004;
struct FlushVolumeRequest : EngineRequest {};

// Volume flags of operations 5 and 6.
constexpr uint16_t VOLUME_FLAG_ATTRIBUTE14 = 0x0001;
constexpr uint16_t VOLUME_FLAG_LOCKED = 0x0002;
constexpr uint16_t VOLUME_FLAG_DIRTY = 0x0004;
constexpr uint16_t VOLUME_FLAG_ATTRIBUTE9 = 0x0008;
constexpr uint16_t VOLUME_FLAG_HFS_PLUS = 0x0010;

constexpr uint16_t VOLINFO_FLAG_NO_LOCK = 0x0100;          // op 5
constexpr uint16_t VOLINFO_FLAG_RENAME = 0x0100;           // op 6
constexpr uint16_t VOLINFO_FLAG_SET_CREATED = 0x0200;      // op 6
constexpr uint16_t VOLINFO_FLAG_SET_MODIFIED = 0x0400;     // op 6
struct VolumeInfoRequest : EngineRequest {
  BlockDevice* device = nullptr;
  uint16_t volumeFlags = 0;
  EngineName name;
  uint64_t createDate = 0;
  uint64_t modifyDate = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  uint32_t sectorsPerBlock = 0;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
};

// --- catalog lookup and enumeration (9 to 12, 16) ---
constexpr uint8_t ENUM_FILTER_ALL = 0;
constexpr uint8_t ENUM_FILTER_FOLDERS = 11;
constexpr uint8_t ENUM_FILTER_FILES = 12;
struct OpenEnumerationRequest : EngineRequest {
  uint32_t directoryId = 0;
  uint8_t filter = ENUM_FILTER_ALL;
  EnumerationContext* context = nullptr;
};

constexpr uint16_t READNEXT_FLAG_FORWARD = 0x0001;
constexpr uint16_t READNEXT_FLAG_END_AT_START = 0x0002;
constexpr uint32_t ENUM_NO_FOLLOWING_NODE = 15;
struct ReadNextEntryRequest : EngineRequest {
  EngineName name;
  uint32_t followingNodeId = 0;
  CatalogInfo* info = nullptr;
};

constexpr uint16_t REPOSITION_FLAG_BY_NAME = 0x0002;
struct RepositionRequest : EngineRequest {
  EngineName name;      // flags bit 1
  uint32_t nodeId = 0;  // otherwise; 15 = the end
};

struct CloseEnumerationRequest : EngineRequest {};

constexpr uint16_t CATINFO_SET_MASK = 0x0FFF;
constexpr uint16_t CATINFO_FLAG_BY_ID = 0x1000;
struct CatalogInfoRequest : EngineRequest {
  uint32_t parentId = 0;
  EngineName name;
  CatalogInfo* info = nullptr;
};

// --- catalog changes (13 to 15, 16 with a set mask) ---
constexpr uint16_t CREATE_FLAG_ROOT_FOLDER = 0x0001;
struct CreateRequest : EngineRequest {
  uint32_t parentId = 0;
  EngineName name;  // its encoding becomes the record's text encoding on HFS+
  CatalogInfo* info = nullptr;  // in: isFile and initial values; out: the new node
};

constexpr uint16_t DELETE_FLAG_TRUNCATE_DATA = 0x0001;
constexpr uint16_t DELETE_FLAG_TRUNCATE_RSRC = 0x0002;
constexpr uint16_t DELETE_FLAG_REMOVE_ENTRY = 0x0004;
constexpr uint16_t DELETE_FLAG_ALL = 0x0008;  // all three, folders allowed
struct DeleteRequest : EngineRequest {
  uint32_t parentId = 0;
  EngineName name;
  CatalogInfo* info = nullptr;  // optional: the node before it changes
};

struct MoveRequest : EngineRequest {
  uint32_t parentId = 0;
  EngineName oldName;
  uint32_t newParentId = 0;  // 0 = the same parent
  EngineName newName;
  CatalogInfo* info = nullptr;  // optional: the moved node's new record
};

// Set-mask bits of operation 16 (flags bits 0-11).
constexpr uint16_t SET_CREATE_DATE = 0x001;
constexpr uint16_t SET_MODIFY_DATE = 0x002;
constexpr uint16_t SET_FLAGS = 0x004;
constexpr uint16_t SET_ALL = 0x7FF;

// --- forks (17 to 24) ---
constexpr uint32_t FORK_SELECT_RESOURCE = 1;
struct OpenForkRequest : EngineRequest {
  uint32_t parentId = 0;
  EngineName name;
  uint32_t forkSelector = 0;
  HfsFork* fork = nullptr;
  CatalogInfo* info = nullptr;
};

constexpr uint16_t FORKIO_FLAG_NO_LOCKS = 0x0001;
constexpr uint16_t FORKIO_FLAG_DESCRIPTOR = 0x0004;
struct ForkIoRequest : EngineRequest {
  uint64_t offset = 0;
  uint32_t length = 0;
  void* buffer = nullptr;
  uint32_t transferred = 0;
};

constexpr uint16_t FORKIO_FLAG_KEEP_DATE = 0x0002;  // op 19: leave the modification date

enum SetSizeKind : uint32_t {
  SetEndOfFile = 1,
  SetAllocation = 2,
  ExtendWithinAllocation = 3,
  ReleaseBeyondEndOfFile = 4,
};
struct SetSizeRequest : EngineRequest {
  uint32_t kind = SetEndOfFile;
  uint64_t size = 0;
  uint64_t logicalSize = 0;   // out
  uint64_t physicalSize = 0;  // out
};

struct FlushForkRequest : EngineRequest {};

constexpr uint16_t MAPPING_FLAG_CHANGE = 0x0002;
constexpr uint32_t MAPPING_MODE_FIRST_RECORDS = 1;
constexpr uint32_t MAPPING_MODE_COMPLETE = 2;
struct MappingModeRequest : EngineRequest {
  uint32_t mode = 0;
};

struct ForkInfoRequest : EngineRequest {
  HfsVolume* volume = nullptr;
  uint64_t volumeCreateDate = 0;
  uint32_t parentId = 0;
  EngineName name;
  uint64_t logicalSize = 0;
  uint64_t physicalSize = 0;
  uint32_t attributes = 0;
  uint64_t createDate = 0;
  uint64_t modifyDate = 0;
  uint8_t isResource = 0;
};

constexpr uint16_t CLOSEFORK_FLAG_NO_DATE = 0x0001;
struct CloseForkRequest : EngineRequest {};

// Runs one engine request. The status is stored in the request; a failure is re-thrown
// (as StatusException) only when ENGINE_FLAG_RAISE is set.
void HfsEngineRequest(EngineRequest* request);
