#include "engine_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "engine_globals.h"

namespace {

std::filesystem::path NewTempPath(const std::string& suffix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::filesystem::temp_directory_path() /
         ("pomeridge-test-" + std::to_string(getpid()) + "-" + std::to_string(random()) + suffix);
}

}  // namespace

TestEngine::TestEngine(std::map<std::string, uint32_t> dwordSettings) : settings_(std::move(dwordSettings)) {
  platform_ = std::make_unique<HostPlatformServices>(
      [this](std::string_view key, std::string_view name) -> std::optional<std::pair<uint32_t, std::vector<uint8_t>>> {
        if (key != "Software\\Kestrova Inc.\\Pomeridge") return std::nullopt;
        auto it = settings_.find(std::string(name));
        if (it == settings_.end()) return std::nullopt;
        std::vector<uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(it->second >> (8 * i));
        return std::make_pair(REG_DWORD, bytes);
      });
  EngineInitialize(platform_.get(), &streams_);
}

TestEngine::~TestEngine() { EngineShutdown(); }

TempImage TempImage::FromFixture(const std::string& name) {
  std::filesystem::path path = NewTempPath(".img");
  std::string command = "xz -dc '" + std::string(POMERIDGE_FIXTURES) + "/" + name + ".xz' > '" + path.string() + "'";
  if (Shell(command) != 0) throw std::runtime_error("cannot unpack fixture " + name);
  return TempImage(path);
}

TempImage TempImage::FromBytes(const std::vector<uint8_t>& bytes) {
  TempImage image(NewTempPath(".img"));
  image.Write(bytes);
  return image;
}

TempImage::TempImage(TempImage&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempImage::~TempImage() {
  if (!path_.empty()) std::filesystem::remove(path_);
}

std::vector<uint8_t> TempImage::Read() const {
  std::ifstream in(path_, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void TempImage::Write(const std::vector<uint8_t>& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TestVolume::TestVolume(const std::filesystem::path& image, uint16_t mountFlags, uint64_t offset, uint64_t length,
                       bool writable) {
  device_ = FileBlockDevice::Open(image.string(), writable);
  MountRequest mount;
  mount.operation = EngineMountVolume;
  mount.flags = mountFlags;
  mount.target = device_.get();
  mount.partitionOffset = offset;
  mount.partitionLength = length;
  HfsEngineRequest(&mount);
  mountStatus_ = mount.status;
  volume_ = mount.volume;
}

TestVolume::~TestVolume() {
  if (!NT_SUCCESS(mountStatus_) || !volume_) return;
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume_;
  HfsEngineRequest(&unmount);
}

VolumeInfoRequest TestVolume::Info() {
  VolumeInfoRequest info;
  info.operation = EngineGetVolumeInfo;
  info.target = volume_;
  HfsEngineRequest(&info);
  return info;
}

NTSTATUS TestVolume::Lookup(uint32_t parentId, const std::u16string& name, CatalogInfo* info) {
  std::u16string copy = name;
  CatalogInfoRequest request;
  request.operation = EngineCatalogInfo;
  request.target = volume_;
  request.parentId = parentId;
  request.name = EngineNameOf(copy);
  request.info = info;
  HfsEngineRequest(&request);
  return request.status;
}

std::vector<std::pair<std::u16string, CatalogInfo>> TestVolume::List(uint32_t folderId, NTSTATUS* end, uint8_t filter) {
  OpenEnumerationRequest open;
  open.operation = EngineOpenEnumeration;
  open.target = volume_;
  open.directoryId = folderId;
  open.filter = filter;
  HfsEngineRequest(&open);
  std::vector<std::pair<std::u16string, CatalogInfo>> entries;
  for (int guard = 0; guard < 1000000; ++guard) {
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
      if (end) *end = next.status;
      break;
    }
    entries.emplace_back(std::u16string(buffer, next.name.length / 2), info);
  }
  CloseEnumerationRequest close;
  close.operation = EngineCloseEnumeration;
  close.target = open.context;
  HfsEngineRequest(&close);
  return entries;
}

std::vector<uint8_t> TestVolume::ReadFork(uint32_t parentId, const std::u16string& name, bool resource,
                                          NTSTATUS* status) {
  std::u16string copy = name;
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = parentId;
  open.name = EngineNameOf(copy);
  open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
  HfsEngineRequest(&open);
  *status = open.status;
  std::vector<uint8_t> data;
  if (!NT_SUCCESS(open.status)) return data;
  for (uint64_t offset = 0;;) {
    uint8_t buffer[65536];
    ForkIoRequest read;
    read.operation = EngineReadFork;
    read.target = open.fork;
    read.offset = offset;
    read.length = sizeof buffer;
    read.buffer = buffer;
    HfsEngineRequest(&read);
    if (!NT_SUCCESS(read.status)) {
      *status = read.status;
      break;
    }
    data.insert(data.end(), buffer, buffer + read.transferred);
    offset += read.transferred;
    if (read.transferred < sizeof buffer) break;
  }
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.target = open.fork;
  HfsEngineRequest(&close);
  return data;
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeHfsImage(const std::filesystem::path& image, uint32_t sizeKb, const std::string& label,
                  const std::string& commands) {
  if (!HaveTool("hformat")) return false;
  std::filesystem::path home = image.string() + ".home";
  std::filesystem::create_directories(home);
  std::string script = "set -e; export HOME='" + home.string() + "'; IMG='" + image.string() +
                       "'; cd \"$HOME\"; dd if=/dev/zero of=\"$IMG\" bs=1k count=" + std::to_string(sizeKb) +
                       " status=none; hformat -l '" + label + "' \"$IMG\" >/dev/null; hmount \"$IMG\" >/dev/null\n" +
                       commands + "\nhumount >/dev/null";
  std::filesystem::path scriptFile = home / "make.sh";
  {
    std::ofstream out(scriptFile);
    out << script;
  }
  int status = Shell("bash '" + scriptFile.string() + "'");
  std::filesystem::remove_all(home);
  if (status != 0) throw std::runtime_error("hfsutils failed building " + image.string());
  return true;
}

NTSTATUS TestVolume::Create(uint32_t parentId, const std::u16string& name, bool isFile, CatalogInfo* created) {
  std::u16string copy = name;
  CatalogInfo info;
  info.isFile = isFile;
  info.createDate = info.modifyDate = 130000000000000000ull;
  CreateRequest request;
  request.operation = EngineCreateNode;
  request.target = volume_;
  request.parentId = parentId;
  request.name = EngineNameOf(copy);
  request.info = &info;
  HfsEngineRequest(&request);
  if (created) *created = info;
  return request.status;
}

NTSTATUS TestVolume::Delete(uint32_t parentId, const std::u16string& name, uint16_t flags) {
  std::u16string copy = name;
  DeleteRequest request;
  request.operation = EngineDeleteNode;
  request.flags = flags;
  request.target = volume_;
  request.parentId = parentId;
  request.name = EngineNameOf(copy);
  HfsEngineRequest(&request);
  return request.status;
}

NTSTATUS TestVolume::Move(uint32_t parentId, const std::u16string& name, uint32_t newParentId,
                          const std::u16string& newName) {
  std::u16string from = name, to = newName;
  MoveRequest request;
  request.operation = EngineMoveNode;
  request.target = volume_;
  request.parentId = parentId;
  request.oldName = EngineNameOf(from);
  request.newParentId = newParentId;
  request.newName = EngineNameOf(to);
  HfsEngineRequest(&request);
  return request.status;
}

NTSTATUS TestVolume::WriteFork(uint32_t parentId, const std::u16string& name, bool resource,
                               const std::vector<uint8_t>& data) {
  std::u16string copy = name;
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume_;
  open.parentId = parentId;
  open.name = EngineNameOf(copy);
  open.forkSelector = resource ? FORK_SELECT_RESOURCE : 0;
  HfsEngineRequest(&open);
  if (!NT_SUCCESS(open.status)) return open.status;
  SetSizeRequest size;
  size.operation = EngineSetForkSize;
  size.target = open.fork;
  size.kind = SetEndOfFile;
  size.size = data.size();
  HfsEngineRequest(&size);
  NTSTATUS status = size.status;
  if (NT_SUCCESS(status) && !data.empty()) {
    ForkIoRequest write;
    write.operation = EngineWriteFork;
    write.target = open.fork;
    write.length = static_cast<uint32_t>(data.size());
    write.buffer = const_cast<uint8_t*>(data.data());
    HfsEngineRequest(&write);
    status = write.status;
  }
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.target = open.fork;
  HfsEngineRequest(&close);
  return NT_SUCCESS(status) ? close.status : status;
}

NTSTATUS TestVolume::Flush() {
  FlushVolumeRequest flush;
  flush.operation = EngineFlushVolume;
  flush.flags = FLUSH_FLAG_FORK_DATES;
  flush.target = volume_;
  HfsEngineRequest(&flush);
  return flush.status;
}

NTSTATUS TestVolume::Close() {
  NTSTATUS status = Flush();
  UnmountRequest unmount;
  unmount.operation = EngineUnmountVolume;
  unmount.target = volume_;
  HfsEngineRequest(&unmount);
  mountStatus_ = STATUS_UNSUCCESSFUL;  // nothing left to unmount
  return NT_SUCCESS(status) ? unmount.status : status;
}
