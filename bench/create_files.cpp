// Creating many files in one folder through engine requests: 1,000, 10,000 and 50,000 files
// on a fresh HFS volume (made by hfsutils) and a fresh HFS+ volume (the HFS+ fixture, grown
// to hold them), each run in one mount and flushed at the end. Prints the time per 10,000
// creates and how the time grows against n log n (1.0: exactly n log n; the reference is the
// smallest n of the same format), and checks each volume afterwards with the volume checker.
//
// usage: bench_create_files [COUNT...]     (default 1000 10000 50000)
// Exit status: 0 when every run meets the target (under 2 s per 10,000 creates for the
// largest count), 1 when one misses it, 2 when the benchmark cannot run.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine_globals.h"
#include "engine_name_text.h"
#include "engine_request.h"
#include "file_block_device.h"
#include "host_platform_services.h"
#include "page_cache_stream.h"
#include "volume_check.h"

namespace {

constexpr double kTargetSecondsPer10000 = 2.0;

struct BenchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::filesystem::path g_work;

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Get32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} << 32 | Get32(p + 4); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw BenchError("cannot write " + path.string());
}

// A fresh HFS volume of `megabytes`, made by hfsutils' hformat.
std::filesystem::path MakeHfsVolume(uint32_t megabytes) {
  std::filesystem::path image = g_work / "volume.hfs";
  std::filesystem::remove(image);
  const std::string command = "cd '" + g_work.string() + "' && export HOME='" + g_work.string() + "' && truncate -s " +
                              std::to_string(megabytes) + "M '" + image.string() + "' && hformat -l Bench '" +
                              image.string() + "' >/dev/null";
  if (Shell(command) != 0) throw BenchError("hformat failed (is hfsutils installed?)");
  return image;
}

// The HFS+ fixture (10 MB, 4 KB blocks, no journal) grown in place to `megabytes`: the
// image is extended, the volume header's block counts raised, the old last block (which
// held the alternate volume header) freed, and the new last block marked and given the
// alternate header. The allocation file has room for the larger bitmap as it is.
std::filesystem::path MakeHfsPlusVolume(uint32_t megabytes) {
  std::filesystem::path image = g_work / "volume.hfsplus";
  const std::string fixture = std::string(POMERIDGE_FIXTURES) + "/utillinux-hfsplus.img.xz";
  if (Shell("xz -dc '" + fixture + "' > '" + image.string() + "'") != 0)
    throw BenchError("cannot unpack " + fixture);
  std::vector<uint8_t> bytes = ReadFile(image);
  uint8_t* vh = bytes.data() + 1024;
  if (bytes.size() < 2048 || vh[0] != 'H' || vh[1] != '+') throw BenchError("the fixture is not HFS+");
  const uint32_t blockSize = Get32(vh + 40), oldTotal = Get32(vh + 44), oldFree = Get32(vh + 48);
  const uint64_t newBytes = uint64_t{megabytes} << 20;
  const uint32_t newTotal = static_cast<uint32_t>(newBytes / blockSize);
  // The allocation file: one extent expected (the fixture's), holding the bitmap.
  const uint64_t bitmapBytes = Get64(vh + 112);
  const uint64_t bitmapAt = uint64_t{Get32(vh + 112 + 16)} * blockSize;
  if (uint64_t{Get32(vh + 112 + 20)} * blockSize < bitmapBytes || bitmapBytes * 8 < newTotal ||
      bitmapAt + bitmapBytes > bytes.size() || newTotal <= oldTotal)
    throw BenchError("the fixture's bitmap cannot cover " + std::to_string(megabytes) + " MB");
  auto setBit = [&](uint32_t block, bool used) {
    uint8_t& byte = bytes[bitmapAt + block / 8];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (block % 8));
    byte = static_cast<uint8_t>(used ? (byte | mask) : (byte & ~mask));
  };
  for (uint32_t block = oldTotal; block < newTotal; ++block) setBit(block, false);
  setBit(oldTotal - 1, false);
  setBit(newTotal - 1, true);
  std::memset(bytes.data() + bytes.size() - 1024, 0, 512);  // the old alternate header
  Put32(vh + 44, newTotal);
  Put32(vh + 48, oldFree + (newTotal - oldTotal));
  bytes.resize(newBytes, 0);
  vh = bytes.data() + 1024;
  std::memcpy(bytes.data() + newBytes - 1024, vh, 512);
  WriteFile(image, bytes);
  return image;
}

// The engine on this host, started for one run.
class Engine {
 public:
  Engine() : platform_(std::make_unique<HostPlatformServices>()) { EngineInitialize(platform_.get(), &streams_); }
  ~Engine() { EngineShutdown(); }

 private:
  std::unique_ptr<HostPlatformServices> platform_;
  PageCacheStreamFactory streams_;
};

void Require(const EngineRequest& request, const char* what) {
  if (!NT_SUCCESS(request.status)) {
    char text[64];
    std::snprintf(text, sizeof text, " failed with status 0x%08X", static_cast<uint32_t>(request.status));
    throw BenchError(what + std::string(text));
  }
}

struct RunResult {
  double createSeconds = 0;  // the creates alone
  double flushSeconds = 0;
  uint32_t listed = 0;
  bool clean = false;
  std::string findings;
};

// Mounts the volume, creates a folder and `count` files in it, flushes, unmounts; then
// counts the folder's entries in a new mount and checks the volume.
RunResult CreateFiles(const std::filesystem::path& image, uint32_t count) {
  RunResult result;
  {
    Engine engine;
    auto device = FileBlockDevice::Open(image.string(), true);
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = device.get();
    HfsEngineRequest(&mount);
    Require(mount, "mount");

    std::u16string folderName = u"Bench";
    CatalogInfo folder;
    folder.isFile = 0;
    CreateRequest makeFolder;
    makeFolder.operation = EngineCreateNode;
    makeFolder.target = mount.volume;
    makeFolder.parentId = 2;
    makeFolder.name = EngineNameOf(folderName);
    makeFolder.info = &folder;
    HfsEngineRequest(&makeFolder);
    Require(makeFolder, "creating the folder");

    const uint64_t now = 133000000000000000ull;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string name = u"file ";
      for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
      CatalogInfo info;
      info.isFile = 1;
      info.createDate = info.modifyDate = now;
      CreateRequest create;
      create.operation = EngineCreateNode;
      create.target = mount.volume;
      create.parentId = folder.nodeId;
      create.name = EngineNameOf(name);
      create.info = &info;
      HfsEngineRequest(&create);
      Require(create, "a create");
    }
    const auto created = std::chrono::steady_clock::now();
    FlushVolumeRequest flush;
    flush.operation = EngineFlushVolume;
    flush.flags = FLUSH_FLAG_FORK_DATES;
    flush.target = mount.volume;
    HfsEngineRequest(&flush);
    Require(flush, "the flush");
    const auto flushed = std::chrono::steady_clock::now();
    result.createSeconds = std::chrono::duration<double>(created - start).count();
    result.flushSeconds = std::chrono::duration<double>(flushed - created).count();

    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = mount.volume;
    HfsEngineRequest(&unmount);
  }
  {
    // What was created: the folder's valence in a new mount.
    Engine engine;
    auto device = FileBlockDevice::Open(image.string(), false);
    MountRequest mount;
    mount.operation = EngineMountVolume;
    mount.target = device.get();
    HfsEngineRequest(&mount);
    Require(mount, "the second mount");
    std::u16string folderName = u"Bench";
    CatalogInfo folder;
    CatalogInfoRequest lookup;
    lookup.operation = EngineCatalogInfo;
    lookup.target = mount.volume;
    lookup.parentId = 2;
    lookup.name = EngineNameOf(folderName);
    lookup.info = &folder;
    HfsEngineRequest(&lookup);
    Require(lookup, "looking the folder up");
    result.listed = static_cast<uint32_t>(folder.valenceOrDataLogical);
    UnmountRequest unmount;
    unmount.operation = EngineUnmountVolume;
    unmount.target = mount.volume;
    HfsEngineRequest(&unmount);
  }
  auto device = FileBlockDevice::Open(image.string(), false);
  CheckReport report = CheckVolume(*device, 0, 0, CheckOptions{});
  result.clean = report.Clean();
  for (size_t i = 0; i < report.findings.size() && i < 5; ++i)
    result.findings += "    " + report.findings[i].code + ": " + report.findings[i].message + "\n";
  return result;
}

struct Row {
  std::string format;
  uint32_t count;
  RunResult run;
  double Total() const { return run.createSeconds + run.flushSeconds; }
  double Per10000() const { return Total() * 10000.0 / count; }
};

double NLogN(double n) { return n * std::log2(n); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<uint32_t>(std::stoul(argv[i])));
  if (counts.empty()) counts = {1000, 10000, 50000};
  char pattern[] = "/tmp/pomeridge-bench-create.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 2;
  }
  g_work = pattern;
  std::vector<Row> rows;
  int exitCode = 0;
  try {
    for (const char* format : {"HFS", "HFS+"}) {
      for (uint32_t count : counts) {
        std::cerr << "== " << format << ": creating " << count << " files\n";
        // Room for the catalog with some to spare: 100 MB either way.
        const std::filesystem::path image =
            std::strcmp(format, "HFS") == 0 ? MakeHfsVolume(100) : MakeHfsPlusVolume(100);
        rows.push_back({format, count, CreateFiles(image, count)});
        std::filesystem::remove(image);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_create_files: " << e.what() << "\n";
    exitCode = 2;
  }
  std::filesystem::remove_all(g_work);
  if (rows.empty()) return 2;

  std::printf("creating files in one folder through engine requests, one mount, flushed at the end\n");
  std::printf("  %-5s %7s %9s %9s %9s %13s %13s  %s\n", "", "files", "create s", "flush s", "total s", "s per 10,000",
              "vs n log n", "check");
  for (const Row& row : rows) {
    const Row* first = nullptr;
    for (const Row& r : rows)
      if (r.format == row.format) {
        first = &r;
        break;
      }
    const double growth = (row.Total() / first->Total()) / (NLogN(row.count) / NLogN(first->count));
    const bool complete = row.run.listed == row.count;
    std::printf("  %-5s %7u %9.3f %9.3f %9.3f %13.3f %13.2f  %s%s\n", row.format.c_str(), row.count,
                row.run.createSeconds, row.run.flushSeconds, row.Total(), row.Per10000(), growth,
                row.run.clean ? "clean" : "FINDINGS", complete ? "" : " (folder count differs)");
    if (!row.run.clean) std::printf("%s", row.run.findings.c_str());
    if (!row.run.clean || !complete) exitCode = 2;
  }
  for (const char* format : {"HFS", "HFS+"}) {
    const Row* largest = nullptr;
    for (const Row& r : rows)
      if (r.format == format && (!largest || r.count > largest->count)) largest = &r;
    if (!largest) continue;
    const bool met = largest->Per10000() < kTargetSecondsPer10000;
    std::printf("%s, %u files: %.3f s per 10,000 creates (target < %.1f s): %s\n", format, largest->count,
                largest->Per10000(), kTargetSecondsPer10000, met ? "met" : "MISSED");
    if (!met && exitCode == 0) exitCode = 1;
  }
  return exitCode;
}
