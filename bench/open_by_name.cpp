// Opening files by their Windows names in a folder of 10,000 items, against listing that folder.
//
// A fresh HFS volume (made by hfsutils) gets a folder of COUNT files through engine creates. The
// reference is one listing of the folder as a directory query makes it: the engine's enumeration
// and ToWindowsName of every item. Then every file is opened by its Windows long name the way a
// create request does it: LookupWindowsName in the folder (the directory name cache, built by the
// first lookup), the engine's open fork (operation 17) with the Mac name the cache returns, and
// close fork (24). Prints the cost of one open as a fraction of one listing, and of the cache's
// one-time build (enumeration plus ToWindowsName with the uniqueness tests against the cache).
//
// usage: bench_open_by_name_run [COUNT]     (default 10000)
// Exit status: 0 when one open costs under 1/20 of a listing, 1 when it does not, 2 when the
// benchmark cannot run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory_name_cache.h"
#include "engine_name_text.h"
#include "engine_globals.h"
#include "engine_request.h"
#include "file_block_device.h"
#include "host_platform_services.h"
#include "name_layer.h"
#include "page_cache_stream.h"
#include "settings.h"
#include "windows_names.h"

namespace {

constexpr double kTargetFractionOfListing = 0.05;

struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Require(NTSTATUS status, const char* what) {
  if (!NT_SUCCESS(status)) {
    char text[64];
    std::snprintf(text, sizeof text, " failed with status 0x%08X", static_cast<uint32_t>(status));
    throw BenchError(what + std::string(text));
  }
}

// The engine and the name layer on this host, with every setting at its default.
class System {
 public:
  System() : platform_(std::make_unique<HostPlatformServices>()) {
    EngineInitialize(platform_.get(), &streams_);
    NameLayerStart(*platform_, settings_, NameHost::Nt);
  }
  ~System() {
    NameLayerShutdown();
    EngineShutdown();
  }

 private:
  std::unique_ptr<HostPlatformServices> platform_;
  PageCacheStreamFactory streams_;
  Settings settings_;
};

class Mounted {
 public:
  Mounted(const std::filesystem::path& image, bool writable) : device_(FileBlockDevice::Open(image.string(), writable)) {
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = device_.get();
    HfsEngineRequest(&mount);
    Require(mount.status, "mount");
    volume_ = mount.volume;
  }
  ~Mounted() {
    FlushVolumeRequest flush;
    flush.operation = EngineFlushVolume;
    flush.target = volume_;
    HfsEngineRequest(&flush);
    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = volume_;
    HfsEngineRequest(&unmount);
  }
  HfsVolume* volume() const { return volume_; }

 private:
  std::unique_ptr<FileBlockDevice> device_;
  HfsVolume* volume_ = nullptr;
};

// Camera-style names (IMG_0000.JPG ...): each is its own 8.3 short name, so the listing and the
// cache build make no numbered short names.
std::u16string FileName(uint32_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "IMG_%04u.JPG", i);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// A fresh 100 MB HFS volume with the folder "Bench" of `count` files; returns the folder's ID.
uint32_t MakeVolume(const std::filesystem::path& work, const std::filesystem::path& image, uint32_t count) {
  const std::string command = "cd '" + work.string() + "' && export HOME='" + work.string() + "' && truncate -s 100M '" +
                              image.string() + "' && hformat -l Bench '" + image.string() + "' >/dev/null";
  if (Shell(command) != 0) throw BenchError("hformat failed (is hfsutils installed?)");
  System system;
  Mounted mounted(image, true);
  std::u16string folderName = u"Bench";
  CatalogInfo folder;
  CreateRequest makeFolder;
  makeFolder.operation = EngineCreateNode;
  makeFolder.target = mounted.volume();
  makeFolder.parentId = 2;
  makeFolder.name = EngineNameOf(folderName);
  makeFolder.info = &folder;
  HfsEngineRequest(&makeFolder);
  Require(makeFolder.status, "creating the folder");
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string name = FileName(i);
    CatalogInfo info;
    info.isFile = 1;
    info.createDate = info.modifyDate = 133000000000000000ull;
    CreateRequest create;
    create.operation = EngineCreateNode;
    create.target = mounted.volume();
    create.parentId = folder.nodeId;
    create.name = EngineNameOf(name);
    create.info = &info;
    HfsEngineRequest(&create);
    Require(create.status, "a create");
  }
  return folder.nodeId;
}

struct Listed {
  uint32_t nodeId;
  std::u16string macName;
};

// One listing of the folder: every entry read and translated. Returns the items.
std::vector<Listed> ListFolder(HfsVolume* volume, uint32_t folderId) {
  std::vector<Listed> items;
  OpenEnumerationRequest open;
  open.operation = EngineOpenEnumeration;
  open.target = volume;
  open.directoryId = folderId;
  HfsEngineRequest(&open);
  Require(open.status, "opening the listing");
  for (;;) {
    char16_t mac[255];
    CatalogInfo info;
    ReadNextEntryRequest next;
    next.operation = EngineReadNextEntry;
    next.flags = READNEXT_FLAG_FORWARD;
    next.target = open.context;
    next.name.buffer = mac;
    next.name.capacity = sizeof mac;
    next.info = &info;
    HfsEngineRequest(&next);
    if (next.status == STATUS_NO_MORE_FILES) break;
    Require(next.status, "reading the listing");
    ToWindowsNameRequest windows;
    windows.flags = info.isFile ? 0 : TOWIN_FLAG_FOLDER;
    windows.macNameLength = next.name.length;
    windows.macName = mac;
    ToWindowsName(&windows);
    Require(windows.status, "ToWindowsName");
    items.push_back({info.nodeId, std::u16string(mac, next.name.length / 2)});
  }
  CloseEnumerationRequest close;
  close.operation = EngineCloseEnumeration;
  close.target = open.context;
  HfsEngineRequest(&close);
  return items;
}

// Opens the data fork of a file by its Mac name and closes it again.
void OpenAndClose(HfsVolume* volume, uint32_t folderId, char16_t* mac, uint16_t macBytes, uint32_t encoding) {
  OpenForkRequest open;
  open.operation = EngineOpenFork;
  open.target = volume;
  open.parentId = folderId;
  open.name.buffer = mac;
  open.name.capacity = macBytes;
  open.name.length = macBytes;
  open.name.encoding = encoding;
  HfsEngineRequest(&open);
  Require(open.status, "opening a fork");
  CloseForkRequest close;
  close.operation = EngineCloseFork;
  close.target = open.fork;
  HfsEngineRequest(&close);
  Require(close.status, "closing a fork");
}

// Opens one file by its Windows name and closes it again.
void OpenByName(HfsVolume* volume, uint32_t folderId, const std::u16string& windowsName) {
  char16_t mac[255];
  LookupWindowsNameRequest lookup;
  lookup.volumeKey = reinterpret_cast<uintptr_t>(volume);
  lookup.directoryId = folderId;
  lookup.nameLength = static_cast<uint16_t>(windowsName.size() * 2);
  lookup.name = windowsName.data();
  lookup.macNameLength = sizeof mac;
  lookup.macName = mac;
  LookupWindowsName(&lookup);
  Require(lookup.status, "LookupWindowsName");
  if (lookup.status != STATUS_SUCCESS) throw BenchError("a Windows name did not name a file");
  OpenAndClose(volume, folderId, mac, lookup.macNameLength, lookup.textEncoding);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::stoul(argv[1])) : 10000;
  char pattern[] = "/tmp/pomeridge-bench-open.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path work = pattern, image = work / "volume.hfs";
  int exitCode = 0;
  try {
    std::fprintf(stderr, "== creating %u files\n", count);
    const uint32_t folderId = MakeVolume(work, image, count);

    System system;
    Mounted mounted(image, false);
    HfsVolume* volume = mounted.volume();
    const uintptr_t key = reinterpret_cast<uintptr_t>(volume);
    ListFolder(volume, folderId);  // warms the engine's caches for both measurements

    auto start = Clock::now();
    const std::vector<Listed> items = ListFolder(volume, folderId);
    const double listing = Seconds(start);
    if (items.size() != count) throw BenchError("the folder lists " + std::to_string(items.size()) + " items");

    start = Clock::now();
    OpenDirectoryNamesRequest build;
    build.volumeKey = key;
    build.directoryId = folderId;
    OpenDirectoryNames(&build);
    Require(build.status, "OpenDirectoryNames");
    ReleaseDirectoryNamesRequest release;
    release.handle = build.handle;
    ReleaseDirectoryNames(&release);
    const double cacheBuild = Seconds(start);

    // The Windows long name of every file, as the folder shows it.
    std::vector<std::u16string> names;
    for (const Listed& item : items) {
      char16_t longName[256], shortName[12];
      LookupNamesByIdRequest request;
      request.volumeKey = key;
      request.directoryId = folderId;
      request.nodeId = item.nodeId;
      request.longNameLength = sizeof longName;
      request.longName = longName;
      request.shortNameLength = sizeof shortName;
      request.shortName = shortName;
      LookupNamesById(&request);
      Require(request.status, "LookupNamesById");
      names.emplace_back(longName, request.longNameLength / 2);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(12345));

    start = Clock::now();
    for (const std::u16string& name : names) OpenByName(volume, folderId, name);
    const double opens = Seconds(start);
    const double perOpen = opens / static_cast<double>(names.size());

    // The engine's part alone: the same opens by Mac name (these names need no translation back).
    start = Clock::now();
    for (std::u16string name : names) OpenAndClose(volume, folderId, name.data(), static_cast<uint16_t>(name.size() * 2), 0);
    const double engineOpens = Seconds(start);

    std::printf("opening files by Windows name in a folder of %u items (HFS)\n", count);
    std::printf("  one listing (enumeration + ToWindowsName):          %9.3f ms\n", listing * 1e3);
    std::printf("  name cache build (once per folder):                 %9.3f ms\n", cacheBuild * 1e3);
    std::printf("  %u opens (LookupWindowsName + open + close fork): %9.3f ms\n", count, opens * 1e3);
    std::printf("  one open:                                           %9.3f ms\n", perOpen * 1e3);
    std::printf("  of which the engine's open + close fork alone:      %9.3f ms\n",
                engineOpens * 1e3 / static_cast<double>(names.size()));
    const double fraction = perOpen / listing;
    const bool met = fraction < kTargetFractionOfListing;
    std::printf("one open costs %.5f of a listing (target < %.2f): %s\n", fraction, kTargetFractionOfListing,
                met ? "met" : "MISSED");
    exitCode = met ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_open_by_name: %s\n", e.what());
    exitCode = 2;
  }
  std::filesystem::remove_all(work);
  return exitCode;
}
