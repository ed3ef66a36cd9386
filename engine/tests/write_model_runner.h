// The seeded random sequence of the write-path model test: each step picks an operation
// (create, write, set size, rename, move, delete, set information, open/close/flush a fork,
// rename the volume),
// works out from the model what the engine must answer, runs it, updates the model and
// compares what the step touched. Every few steps it flushes, unmounts, runs the volume
// checker and remounts, then compares everything.
//
// A failure is reported through GoogleTest with the seed, the step and the last operations,
// and ends the run (the model no longer describes the volume after it).
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apple_checker.h"
#include "file_block_device.h"
#include "volume_check.h"
#include "write_model_bitmap.h"
#include "write_model_compare.h"
#include "write_model_engine.h"
#include "write_model_names.h"
#include "write_model_tree.h"

namespace write_model {

struct RunSettings {
  uint64_t seed = 1;
  int steps = 400;
  int remountEvery = 100;           // flush, unmount, check and remount every this many steps
  uint32_t largestWrite = 256 * 1024;
  bool fill = false;                // favour growth, so that the volume runs full
};

struct RunStats {
  std::map<std::string, int> operations;  // by kind, counting expected failures too
  int diskFull = 0;                       // set-size and catalog requests refused for lack of space
  int checks = 0;                         // checker runs (all clean)
  uint64_t bytesWritten = 0;
  // The most the checker saw: how far the run pushed the trees.
  uint32_t extentsRecords = 0;
  uint32_t catalogNodes = 0;
  std::string Summary() const {
    std::ostringstream text;
    for (const auto& [kind, count] : operations) text << kind << " " << count << ", ";
    text << "disk full " << diskFull << ", checker runs " << checks << ", bytes written " << bytesWritten
         << ", extents records up to " << extentsRecords << ", catalog nodes up to " << catalogNodes;
    return text.str();
  }
};

// Lack of space can also come from the tree files: a B-tree grows by a run of a few nodes
// (at most this many bytes), and each growth may take up to its file's clump size.
inline uint64_t TreeGrowthBytes(bool hfsPlus) { return hfsPlus ? 64 * 1024 : 16 * 1024; }

inline std::string Findings(const CheckReport& report) {
  std::string text;
  for (size_t i = 0; i < report.findings.size() && i < 15; ++i)
    text += "  " + report.findings[i].code + ": " + report.findings[i].message + "\n";
  return text;
}

inline CheckReport CheckImage(const std::filesystem::path& image) {
  auto device = FileBlockDevice::Open(image.string(), false);
  return CheckVolume(*device, 0, 0, CheckOptions{});
}

// A date the catalog can hold exactly: whole seconds, around noon UTC (far from daylight-saving
// changes, as HFS keeps local time), 1995 to 2035.
inline uint64_t RandomDate(Rng& rng) {
  const uint64_t day = Uniform(rng, 9131, 23741);  // days since 1970
  const uint64_t unixSeconds = day * 86400 + 12 * 3600 + Uniform(rng, 0, 3599);
  return (unixSeconds + 11644473600ull) * kUnitsPerSecond;
}

// Finder information with a printable type and creator, and random everything else.
inline CatalogInfo RandomInfo(Rng& rng, bool isFile) {
  static constexpr char kCode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  CatalogInfo info;
  info.isFile = isFile;
  for (auto& b : info.finderInfo) b = static_cast<uint8_t>(Uniform(rng, 0, 255));
  for (auto& b : info.extFinderInfo) b = static_cast<uint8_t>(Uniform(rng, 0, 255));
  if (isFile)
    for (int i = 0; i < 8; ++i) info.finderInfo[i] = static_cast<uint8_t>(kCode[Uniform(rng, 0, sizeof kCode - 2)]);
  static constexpr uint32_t kMasks[] = {0, 0xFFFF, 0xFFFFFFFFu, CATALOG_ATTR_LOCKED, 0x80004001u};
  info.attributeMask = Chance(rng, 0.8) ? kMasks[Uniform(rng, 0, std::size(kMasks) - 1)]
                                        : static_cast<uint32_t>(Uniform(rng, 0, UINT32_MAX));
  info.attributes = static_cast<uint32_t>(Uniform(rng, 0, UINT32_MAX));
  info.createDate = Chance(rng, 0.05) ? 0 : RandomDate(rng);
  info.modifyDate = Chance(rng, 0.05) ? 0 : RandomDate(rng);
  return info;
}

class ModelRunner {
 public:
  ModelRunner(std::filesystem::path image, RunSettings settings)
      : image_(std::move(image)), settings_(settings), rng_(settings.seed) {}
  ~ModelRunner() {
    held_.clear();
    engine_.reset();
    device_.reset();
  }

  // Mounts the volume and reads the model it starts from.
  bool Start() {
    if (!Mount()) return false;
    std::string problem;
    if (!ReadModel(*engine_, &model_, &problem)) return Fail("reading the starting model: " + problem);
    for (const auto& [id, node] : model_.nodes()) maxId_ = std::max(maxId_, id);
    return true;
  }

  // Runs the steps; ends with a final check cycle. False after a failure (already reported).
  bool Run() {
    for (step_ = 1; step_ <= settings_.steps && !failed_; ++step_) {
      Step();
      if (failed_) break;
      VerifyTouched();
      // A refused request followed at once by an unmount must leave a consistent volume too.
      const bool afterRefusal = stats_.diskFull != diskFullSeen_ && Chance(rng_, 0.3);
      diskFullSeen_ = stats_.diskFull;
      if (!failed_ && (step_ % settings_.remountEvery == 0 || afterRefusal)) Cycle();
    }
    if (!failed_ && settings_.steps % settings_.remountEvery != 0) Cycle();
    return !failed_;
  }

  // Closes the forks it holds, flushes and unmounts; the image then shows the model.
  bool Finish() {
    if (!engine_) return !failed_;
    CloseAllForks();
    if (NTSTATUS s = engine_->FlushVolume(true); !NT_SUCCESS(s)) return Fail("flush gave " + Hex(Status32(s)));
    if (NTSTATUS s = engine_->Unmount(); !NT_SUCCESS(s)) return Fail("unmount gave " + Hex(Status32(s)));
    engine_.reset();
    device_.reset();
    return !failed_;
  }

  // Releases the allocation beyond the end of file of every fork (set size kind 4): some
  // readers take such blocks for damage.
  bool TrimAllocations() {
    for (const auto& [id, node] : model_.nodes()) {
      for (int type : {kDataFork, kResourceFork}) {
        if (!node.isFile || node.forks[type].physical <= model_.RoundToBlocks(node.forks[type].data.size())) continue;
        const ForkKey key{id, type};
        HfsFork* fork = Hold(id, type);
        if (!fork || !SetSize(key, fork, ReleaseBeyondEndOfFile, 0)) return false;
        Release(key, false);
      }
    }
    VerifyTouched();
    return !failed_;
  }

  const ModelTree& model() const { return model_; }
  const RunStats& stats() const { return stats_; }
  bool failed() const { return failed_; }

 private:
  using ForkKey = std::pair<uint32_t, int>;
  struct Held {
    HfsFork* fork = nullptr;
    uint32_t openers = 0;
  };

  static uint32_t Status32(NTSTATUS s) { return static_cast<uint32_t>(s); }

  bool Fail(const std::string& what) {
    failed_ = true;
    std::string recent;
    for (const std::string& line : log_) recent += "    " + line + "\n";
    ADD_FAILURE() << "seed " << settings_.seed << ", step " << step_ << ": " << what << "\n  recent operations:\n"
                  << recent;
    return false;
  }

  void Log(std::string line) {
    log_.push_back("#" + std::to_string(step_) + " " + std::move(line));
    if (log_.size() > 40) log_.pop_front();
  }

  bool Expect(NTSTATUS got, NTSTATUS expected, const std::string& what) {
    if (got == expected) return true;
    return Fail(what + ": status " + Hex(Status32(got)) + ", expected " + Hex(Status32(expected)));
  }

  template <typename T>
  T Pick(const std::vector<T>& items) {
    return items[Uniform(rng_, 0, items.size() - 1)];
  }

  bool Mount() {
    try {
      device_ = FileBlockDevice::Open(image_.string(), true);
    } catch (const std::exception& e) {
      return Fail(std::string("opening the image: ") + e.what());
    }
    engine_ = std::make_unique<EngineClient>(*device_);
    if (!NT_SUCCESS(engine_->mountStatus())) return Fail("mount gave " + Hex(Status32(engine_->mountStatus())));
    return true;
  }

  // --- forks held open across steps ---

  HfsFork* Hold(uint32_t id, int type) {
    Held& held = held_[{id, type}];
    ModelNode& node = model_.At(id);
    HfsFork* fork = nullptr;
    NTSTATUS s = engine_->OpenFork(node.parent, node.name, type, &fork);
    Log("open fork " + std::to_string(type) + " of " + model_.PathOf(id) + " -> " + Hex(Status32(s)));
    if (!NT_SUCCESS(s)) {
      if (held.openers == 0) held_.erase({id, type});
      Fail("opening a fork gave " + Hex(Status32(s)));
      return nullptr;
    }
    if (held.fork && held.fork != fork) {
      Fail("a second opener of a fork got another fork object");
      return nullptr;
    }
    held.fork = fork;
    ++held.openers;
    ++node.openCount[type];
    ++stats_.operations["open fork"];
    return fork;
  }

  // The key is taken by value: it may belong to the entry this erases.
  void Release(ForkKey key, bool noDate) {
    Held& held = held_.at(key);
    ModelNode& node = model_.At(key.first);
    NTSTATUS s = engine_->CloseFork(held.fork, noDate);
    Log("close fork " + std::to_string(key.second) + " of " + model_.PathOf(key.first) + (noDate ? " (no date)" : "") +
        " -> " + Hex(Status32(s)));
    ++stats_.operations["close fork"];
    if (!Expect(s, STATUS_SUCCESS, "closing a fork")) return;
    if (!noDate && node.pendingDate[key.second]) node.modified = node.pendingDate[key.second];
    if (!noDate) node.pendingDate[key.second].reset();
    --node.openCount[key.second];
    if (--held.openers == 0) {
      node.pendingDate[key.second].reset();  // the date of a fork closed without it is dropped
      held_.erase(key);
    }
    touchedNodes_.insert(key.first);
  }

  void CloseAllForks() {
    while (!held_.empty() && !failed_) {
      const auto key = held_.begin()->first;  // a copy: Release erases the entry
      Release(key, false);
    }
  }

  // --- expectations ---

  std::optional<NTSTATUS> NameError(const std::u16string& name, bool forMove) const {
    if (name.empty()) return forMove ? STATUS_OBJECT_NAME_INVALID : STATUS_INVALID_PARAMETER;
    if (name.find(u':') != std::u16string::npos) return STATUS_HFS_NAME_UNREPRESENTABLE;
    if (model_.hfsPlus()) {
      if (name.size() > 255) return STATUS_HFS_NAME_TOO_LONG;
      return std::nullopt;
    }
    auto mac = ToMacRoman(name);
    if (!mac) return STATUS_HFS_NAME_UNREPRESENTABLE;
    if (mac->size() > 31) return STATUS_HFS_NAME_TOO_LONG;
    return std::nullopt;
  }

  std::optional<FreeSpace> FreeSpaceNow() {
    if (!NT_SUCCESS(engine_->FlushVolume(false))) return std::nullopt;
    return ReadFreeSpace(*device_);
  }

  // Whether a refusal for lack of space is plausible for a request that needed `growth` more
  // bytes of fork allocation while `freeBefore` blocks were free: when the growth and a tree
  // file's clump would not fit, or when taking them, in the worst order, could leave no free
  // run long enough for a tree growth. The free runs are read after the refusal, which gave
  // back what it had taken (a tree growth keeps its blocks, so there is no more room than before).
  bool LackOfSpacePlausible(uint64_t growth, uint32_t freeBefore) {
    const uint64_t blockSize = model_.blockSize();
    if (growth > uint64_t{freeBefore} * blockSize) return true;
    auto space = FreeSpaceNow();
    if (!space) return true;
    const uint64_t taken = (growth + space->treeClumpBytes + blockSize - 1) / blockSize;
    if (taken >= space->freeBlocks) return true;
    return uint64_t{LongestRunAfterTaking(*space, taken)} * blockSize < TreeGrowthBytes(model_.hfsPlus());
  }

  // The catalog makes room for an insert before it searches for the key, so a full volume
  // refuses an insert even when the name turns out to be taken.
  static bool InsertMayLackSpace(NTSTATUS expected) {
    return expected == STATUS_SUCCESS || expected == STATUS_OBJECT_NAME_COLLISION;
  }

  // --- operations ---

  void Step() {
    struct Weighted {
      int weight;
      void (ModelRunner::*op)();
    };
    const bool fill = settings_.fill;
    const Weighted ops[] = {
        {fill ? 10 : 12, &ModelRunner::OpCreateFile}, {fill ? 3 : 6, &ModelRunner::OpCreateFolder},
        {fill ? 38 : 26, &ModelRunner::OpWrite},      {12, &ModelRunner::OpSetSize},
        {fill ? 4 : 7, &ModelRunner::OpRename},       {fill ? 4 : 8, &ModelRunner::OpMove},
        {fill ? 7 : 9, &ModelRunner::OpDelete},      {fill ? 6 : 10, &ModelRunner::OpSetInfo},
        {fill ? 12 : 10, &ModelRunner::OpForkControl}, {fill ? 3 : 4, &ModelRunner::OpInterleavedAppends},
        {fill ? 2 : 1, &ModelRunner::OpDeleteTree},     {fill ? 1 : 2, &ModelRunner::OpManyFiles},
        {1, &ModelRunner::OpRenameVolume},
    };
    int total = 0;
    for (const Weighted& w : ops) total += w.weight;
    int pick = static_cast<int>(Uniform(rng_, 0, total - 1));
    for (const Weighted& w : ops) {
      if (pick < w.weight) return (this->*w.op)();
      pick -= w.weight;
    }
  }

  std::u16string BadNameFor(bool forMove, NTSTATUS* expected) {
    static constexpr BadName kKinds[] = {BadName::Empty, BadName::Colon, BadName::TooLong, BadName::NotMacRoman};
    std::u16string name = MakeBadName(rng_, model_.hfsPlus(), kKinds[Uniform(rng_, 0, 3)]);
    auto error = NameError(name, forMove);
    *expected = error ? *error : STATUS_SUCCESS;
    return name;
  }

  void OpCreateFile() { Create(true); }
  void OpCreateFolder() { Create(false); }

  // Creates in `parent`, or in a random folder (sometimes one already deleted).
  void Create(bool isFile, std::optional<uint32_t> inFolder = std::nullopt) {
    ++stats_.operations[isFile ? "create file" : "create folder"];
    uint32_t parent = inFolder ? *inFolder : Pick(model_.Ids(false));
    const bool staleParent = !inFolder && !removedFolders_.empty() && Chance(rng_, 0.03);
    if (staleParent) parent = Pick(removedFolders_);
    std::u16string name;
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    std::vector<uint32_t> siblings = staleParent ? std::vector<uint32_t>{} : model_.Children(parent);
    NTSTATUS unused;
    if (r < 0.08) {
      name = BadNameFor(false, &unused);
    } else if (r < 0.15 && !siblings.empty()) {
      name = CaseVariant(rng_, model_.At(Pick(siblings)).name);
    } else {
      name = RandomValidName(rng_, model_.hfsPlus());
    }
    NTSTATUS expected = STATUS_SUCCESS;
    if (auto error = NameError(name, false))
      expected = *error;
    else if (!model_.Find(parent))
      expected = STATUS_NOT_FOUND;
    else if (model_.ChildNamed(parent, name))
      expected = STATUS_OBJECT_NAME_COLLISION;
    CatalogInfo given = RandomInfo(rng_, isFile);
    CatalogInfo info = given;
    const uint32_t freeBefore = engine_->Info().freeBlocks;
    NTSTATUS got = engine_->Create(parent, name, &info);
    Log(std::string("create ") + (isFile ? "file " : "folder ") + Shown(name) + " in " + std::to_string(parent) +
        " -> " + Hex(Status32(got)) + " id " + std::to_string(info.nodeId));
    if (got == STATUS_DISK_FULL && InsertMayLackSpace(expected) && LackOfSpacePlausible(0, freeBefore)) {
      ++stats_.diskFull;
      touchedFolders_.insert(parent);
      return;
    }
    if (!Expect(got, expected, "create " + Shown(name))) return;
    if (model_.Find(parent)) touchedFolders_.insert(parent);
    if (!NT_SUCCESS(got)) return;
    if (info.nodeId <= maxId_) {
      Fail("new node ID " + std::to_string(info.nodeId) + " is not above " + std::to_string(maxId_));
      return;
    }
    maxId_ = info.nodeId;
    ModelNode node;
    node.id = info.nodeId;
    node.parent = parent;
    node.name = name;
    node.isFile = isFile;
    if (!model_.hfsPlus()) given.attributeMask = 0xFFFFFFFFu;  // HFS takes every flag given
    ApplySetMaskToModel(node, SET_ALL, given);
    const ModelNode& added = model_.Add(node);
    touchedNodes_.insert(node.id);
    Mismatches out;
    CompareInfo(model_, added, info, NowHostTime(), out);
    if (!out.empty()) Fail("information returned by create:\n" + out.Text());
  }

  // A file and fork to work on: often one already held open.
  std::optional<ForkKey> PickFork() {
    if (!held_.empty() && Chance(rng_, 0.5)) {
      auto it = held_.begin();
      std::advance(it, Uniform(rng_, 0, held_.size() - 1));
      return it->first;
    }
    std::vector<uint32_t> files = model_.Ids(true);
    if (files.empty()) return std::nullopt;
    return ForkKey{Pick(files), Chance(rng_, 0.7) ? kDataFork : kResourceFork};
  }

  // Mostly small writes; filling runs take large ones more often.
  uint64_t RandomLength() {
    const uint64_t r = Uniform(rng_, 0, 99);
    if (r < (settings_.fill ? 35 : 55)) return Uniform(rng_, 1, 2000);
    if (r < (settings_.fill ? 65 : 88)) return Uniform(rng_, 1, 32 * 1024);
    return Uniform(rng_, 1, settings_.largestWrite);
  }

  // Runs one set-size request on a held fork and follows it in the model.
  bool SetSize(const ForkKey& key, HfsFork* fork, uint32_t kind, uint64_t size) {
    ++stats_.operations["set size"];
    ModelNode& node = model_.At(key.first);
    ModelFork& mf = node.forks[key.second];
    const uint64_t oldLogical = mf.data.size(), oldPhysical = mf.physical;
    const SizeOutcome want = ExpectedSetSize(model_, mf, kind, size);
    const uint32_t freeBefore = engine_->Info().freeBlocks;
    const uint64_t t0 = NowHostTime();
    uint64_t logical = 0, physical = 0;
    NTSTATUS got = engine_->SetSize(fork, kind, size, &logical, &physical);
    Log("set size kind " + std::to_string(kind) + " to " + std::to_string(size) + " on fork " +
        std::to_string(key.second) + " of " + model_.PathOf(key.first) + " (" + std::to_string(oldLogical) + "/" +
        std::to_string(oldPhysical) + ") -> " + Hex(Status32(got)) + " " + std::to_string(logical) + "/" +
        std::to_string(physical));
    touchedForks_.insert(key);
    touchedNodes_.insert(key.first);
    touchedFolders_.insert(node.parent);
    if (kind < SetEndOfFile || kind > ReleaseBeyondEndOfFile) return Expect(got, STATUS_INVALID_PARAMETER, "set size");
    const std::string what = "set size kind " + std::to_string(kind) + " to " + std::to_string(size);
    if (!want.changes) {
      if (!Expect(got, STATUS_SUCCESS, what)) return false;
      if (logical != oldLogical || physical != oldPhysical)
        return Fail(what + " should change nothing; sizes now " + std::to_string(logical) + "/" +
                    std::to_string(physical));
      return true;
    }
    const uint64_t growth = want.physical > oldPhysical ? want.physical - oldPhysical : 0;
    node.pendingDate[key.second] = DateExpect::NotBefore(t0);
    if (got == STATUS_DISK_FULL && growth > 0) {
      if (!LackOfSpacePlausible(growth, freeBefore))
        return Fail(what + " refused for lack of space with " + std::to_string(freeBefore) + " blocks free");
      ++stats_.diskFull;
      if (logical != oldLogical || physical != oldPhysical)
        return Fail(what + " failed but left sizes " + std::to_string(logical) + "/" + std::to_string(physical));
      return true;
    }
    if (growth > uint64_t{freeBefore} * model_.blockSize())
      return Fail(what + " needs " + std::to_string(growth) + " bytes with " + std::to_string(freeBefore) +
                  " blocks free, but gave " + Hex(Status32(got)));
    if (!Expect(got, STATUS_SUCCESS, what)) return false;
    if (logical != want.logical || physical != want.physical)
      return Fail(what + ": sizes " + std::to_string(logical) + "/" + std::to_string(physical) + ", expected " +
                  std::to_string(want.logical) + "/" + std::to_string(want.physical));
    mf.data.resize(want.logical, 0);
    mf.physical = want.physical;
    const uint32_t freeAfter = engine_->Info().freeBlocks;
    const uint32_t blockSize = model_.blockSize();
    if (growth > 0 && uint64_t{freeAfter} + growth / blockSize > freeBefore)
      return Fail(what + ": free blocks " + std::to_string(freeBefore) + " -> " + std::to_string(freeAfter) +
                  " while " + std::to_string(growth / blockSize) + " were added");
    if (want.physical < oldPhysical && freeAfter != freeBefore + (oldPhysical - want.physical) / blockSize)
      return Fail(what + ": free blocks " + std::to_string(freeBefore) + " -> " + std::to_string(freeAfter) +
                  " while " + std::to_string((oldPhysical - want.physical) / blockSize) + " were released");
    return true;
  }

  void OpWrite() {
    auto key = PickFork();
    if (!key) return Create(true);
    const bool wasHeld = held_.count(*key) != 0;
    HfsFork* fork = Hold(key->first, key->second);
    if (!fork) return;
    const uint64_t logical = model_.At(key->first).forks[key->second].data.size();
    const uint64_t length = RandomLength();
    const uint64_t mode = Uniform(rng_, 0, 99);
    if (mode < 45 || logical == 0) {
      Write(*key, fork, logical ? Uniform(rng_, 0, logical) : 0, length, true);
    } else if (mode < 70) {
      Write(*key, fork, logical, length, true);
    } else if (mode < 88) {
      Write(*key, fork, logical + Uniform(rng_, 1, 3 * model_.blockSize() + 5000), length, true);
    } else {
      // No size change first: the write is cut at the end of file.
      Write(*key, fork, Uniform(rng_, 0, logical + 100), length, false);
    }
    if (!failed_ && !wasHeld && Chance(rng_, 0.6)) Release(*key, Chance(rng_, 0.2));
  }

  // Writes `length` bytes at `offset` of a held fork, setting the end of file first when
  // `extend` and the write runs past it (a write never extends a fork by itself).
  void Write(const ForkKey& key, HfsFork* fork, uint64_t offset, uint64_t length, bool extend) {
    ++stats_.operations["write"];
    ModelNode& node = model_.At(key.first);
    ModelFork& mf = node.forks[key.second];
    if (extend && offset + length > mf.data.size()) {
      if (!SetSize(key, fork, SetEndOfFile, offset + length)) return;
    }
    const uint64_t logical = mf.data.size();
    std::vector<uint8_t> data(length);
    const uint64_t seed = rng_();
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((seed >> (8 * (i % 8))) + i * 31 + (i >> 9));
    const bool keepDate = Chance(rng_, 0.1);
    const uint64_t t0 = NowHostTime();
    uint32_t transferred = 0;
    NTSTATUS got = engine_->Write(fork, offset, data, keepDate ? FORKIO_FLAG_KEEP_DATE : 0, &transferred);
    Log("write " + std::to_string(length) + " at " + std::to_string(offset) + " to fork " + std::to_string(key.second) +
        " of " + model_.PathOf(key.first) + (keepDate ? " (keep date)" : "") + " -> " + Hex(Status32(got)) + " " +
        std::to_string(transferred));
    if (!Expect(got, STATUS_SUCCESS, "write")) return;
    const uint64_t expected = offset < logical ? std::min<uint64_t>(length, logical - offset) : 0;
    if (transferred != expected) {
      Fail("write moved " + std::to_string(transferred) + " bytes, expected " + std::to_string(expected));
      return;
    }
    std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(expected), mf.data.begin() + offset);
    stats_.bytesWritten += expected;
    if (offset < logical && !keepDate) node.pendingDate[key.second] = DateExpect::NotBefore(t0);
    touchedForks_.insert(key);
    touchedNodes_.insert(key.first);
  }

  // Several forks appended to in turns, a block or two at a time: each one's allocation ends
  // up in many extents, beyond the catalog record into the extents tree.
  void OpInterleavedAppends() {
    std::vector<uint32_t> files = model_.Ids(true);
    if (files.size() < 2) return Create(true);
    ++stats_.operations["interleaved appends"];
    std::vector<std::pair<ForkKey, HfsFork*>> forks;
    const uint64_t count = Uniform(rng_, 2, std::min<uint64_t>(4, files.size()));
    for (uint64_t i = 0; i < count && !failed_; ++i) {
      ForkKey key{Pick(files), Chance(rng_, 0.6) ? kDataFork : kResourceFork};
      if (std::any_of(forks.begin(), forks.end(), [&](const auto& f) { return f.first == key; })) continue;
      if (HfsFork* fork = Hold(key.first, key.second)) forks.emplace_back(key, fork);
    }
    const uint64_t rounds = Uniform(rng_, 3, 12);
    for (uint64_t round = 0; round < rounds && !failed_; ++round) {
      for (const auto& [key, fork] : forks) {
        const uint64_t logical = model_.At(key.first).forks[key.second].data.size();
        Write(key, fork, logical, Uniform(rng_, 1, 2 * model_.blockSize()), true);
        if (failed_) return;
      }
    }
    for (const auto& [key, fork] : forks)
      if (!failed_) Release(key, false);
  }

  void OpSetSize() {
    auto key = PickFork();
    if (!key) return Create(true);
    const bool wasHeld = held_.count(*key) != 0;
    HfsFork* fork = Hold(key->first, key->second);
    if (!fork) return;
    const ModelFork& mf = model_.At(key->first).forks[key->second];
    const int64_t block = model_.blockSize();
    const int64_t logical = static_cast<int64_t>(mf.data.size()), physical = static_cast<int64_t>(mf.physical);
    uint32_t kind = static_cast<uint32_t>(Uniform(rng_, SetEndOfFile, ReleaseBeyondEndOfFile));
    if (Chance(rng_, 0.03)) kind = Chance(rng_, 0.5) ? 0 : 5;
    int64_t size;
    switch (Uniform(rng_, 0, 5)) {
      case 0: size = 0; break;
      case 1: size = logical + static_cast<int64_t>(Uniform(rng_, 0, 6 * block)) - 3 * block; break;
      case 2: size = physical + static_cast<int64_t>(Uniform(rng_, 0, 4 * block)) - 2 * block; break;
      case 3: size = static_cast<int64_t>(Uniform(rng_, 0, 8)) * block; break;
      default: size = static_cast<int64_t>(Uniform(rng_, 0, settings_.largestWrite)); break;
    }
    if (!SetSize(*key, fork, kind, static_cast<uint64_t>(std::max<int64_t>(size, 0)))) return;
    if (!wasHeld && Chance(rng_, 0.6)) Release(*key, Chance(rng_, 0.2));
  }

  std::vector<uint32_t> NonRootNodes() const {
    std::vector<uint32_t> ids;
    for (const auto& [id, node] : model_.nodes())
      if (id != kRootFolderId) ids.push_back(id);
    return ids;
  }

  // Where a move or rename must end: a name problem, the folder moving below itself, a
  // name taken by another entry of the destination, or success.
  NTSTATUS ExpectedMove(const ModelNode& node, uint32_t destination, const std::u16string& newName) const {
    if (auto error = NameError(newName, true)) return *error;
    if (!node.isFile && destination != node.parent && model_.IsWithin(destination, node.id))
      return STATUS_ACCESS_DENIED;
    const ModelNode* other = model_.ChildNamed(destination, newName);
    if (other && other->id != node.id) return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
  }

  void MoveOrRename(uint32_t id, uint32_t destination, const std::u16string& newName, bool sameParentAsZero,
                    const char* kind) {
    ++stats_.operations[kind];
    ModelNode& node = model_.At(id);
    const NTSTATUS expected = ExpectedMove(node, destination, newName);
    const uint32_t source = node.parent;
    const uint32_t freeBefore = engine_->Info().freeBlocks;
    NTSTATUS got = engine_->Move(source, node.name, sameParentAsZero ? 0 : destination, newName);
    Log(std::string(kind) + " " + model_.PathOf(id) + " to folder " + std::to_string(destination) + " as " +
        Shown(newName) + " -> " + Hex(Status32(got)));
    touchedFolders_.insert(source);
    touchedFolders_.insert(destination);
    touchedNodes_.insert(id);
    if (got == STATUS_DISK_FULL && InsertMayLackSpace(expected) && LackOfSpacePlausible(0, freeBefore)) {
      ++stats_.diskFull;
      return;
    }
    if (!Expect(got, expected, std::string(kind) + " " + model_.PathOf(id))) return;
    if (!NT_SUCCESS(got)) return;
    node.parent = destination;
    node.name = newName;
  }

  void OpRename() {
    auto ids = NonRootNodes();
    if (ids.empty()) return Create(false);
    const uint32_t id = Pick(ids);
    const ModelNode& node = model_.At(id);
    std::u16string newName;
    const uint64_t r = Uniform(rng_, 0, 99);
    auto siblings = model_.Children(node.parent);
    NTSTATUS unused;
    if (r < 10) {
      newName = BadNameFor(true, &unused);
    } else if (r < 20) {
      newName = CaseVariant(rng_, node.name);
    } else if (r < 30) {
      newName = CaseVariant(rng_, model_.At(Pick(siblings)).name);
    } else {
      newName = RandomValidName(rng_, model_.hfsPlus());
    }
    MoveOrRename(id, node.parent, newName, Chance(rng_, 0.5), "rename");
  }

  void OpMove() {
    auto ids = NonRootNodes();
    if (ids.empty()) return Create(false);
    const uint32_t id = Pick(ids);
    const ModelNode& node = model_.At(id);
    std::vector<uint32_t> folders = model_.Ids(false);
    uint32_t destination = Pick(folders);
    if (!node.isFile && Chance(rng_, 0.15)) {
      // Into itself or below itself.
      std::vector<uint32_t> inside;
      for (uint32_t folder : folders)
        if (model_.IsWithin(folder, id)) inside.push_back(folder);
      destination = Pick(inside);
    }
    std::u16string newName = node.name;
    if (Chance(rng_, 0.25)) newName = RandomValidName(rng_, model_.hfsPlus());
    NTSTATUS unused;
    if (Chance(rng_, 0.04)) newName = BadNameFor(true, &unused);
    MoveOrRename(id, destination, newName, false, "move");
  }

  void OpDelete() {
    auto ids = NonRootNodes();
    if (ids.empty()) return Create(true);
    const uint32_t id = Pick(ids);
    const bool isFile = model_.At(id).isFile;
    static constexpr uint16_t kFileFlags[] = {DELETE_FLAG_ALL,
                                              DELETE_FLAG_ALL,
                                              DELETE_FLAG_REMOVE_ENTRY | DELETE_FLAG_TRUNCATE_DATA | DELETE_FLAG_TRUNCATE_RSRC,
                                              DELETE_FLAG_REMOVE_ENTRY,
                                              DELETE_FLAG_TRUNCATE_DATA,
                                              DELETE_FLAG_TRUNCATE_RSRC,
                                              DELETE_FLAG_TRUNCATE_DATA | DELETE_FLAG_TRUNCATE_RSRC,
                                              0};
    Delete(id, isFile ? kFileFlags[Uniform(rng_, 0, std::size(kFileFlags) - 1)]
                      : (Chance(rng_, 0.85) ? DELETE_FLAG_ALL : DELETE_FLAG_REMOVE_ENTRY));
  }

  void Delete(uint32_t id, uint16_t flags) {
    ++stats_.operations["delete"];
    ModelNode& node = model_.At(id);
    const bool all = flags & DELETE_FLAG_ALL;
    NTSTATUS expected;
    bool removed = false;
    bool emptied[2] = {false, false};
    if (node.isFile) {
      if (node.AnyForkOpen()) {
        expected = STATUS_ACCESS_DENIED;
      } else {
        // Forks asked for, and forks already empty, lose all their blocks.
        emptied[kDataFork] = all || (flags & DELETE_FLAG_TRUNCATE_DATA) || node.forks[kDataFork].data.empty();
        emptied[kResourceFork] = all || (flags & DELETE_FLAG_TRUNCATE_RSRC) || node.forks[kResourceFork].data.empty();
        removed = (all || (flags & DELETE_FLAG_REMOVE_ENTRY)) && emptied[0] && emptied[1];
        expected = removed ? STATUS_HFS_ENTRY_REMOVED : STATUS_SUCCESS;
      }
    } else if (!all) {
      expected = STATUS_INVALID_PARAMETER;
    } else if (!model_.Children(id).empty()) {
      expected = STATUS_HFS_FOLDER_NOT_EMPTY;
    } else {
      expected = STATUS_HFS_ENTRY_REMOVED;
      removed = true;
    }
    uint64_t released = 0;
    for (int type : {kDataFork, kResourceFork})
      if (emptied[type]) released += node.forks[type].physical / model_.blockSize();
    const uint32_t freeBefore = engine_->Info().freeBlocks;
    CatalogInfo before;
    NTSTATUS got = engine_->Delete(node.parent, node.name, flags, &before);
    Log("delete " + model_.PathOf(id) + " flags " + std::to_string(flags) + " -> " + Hex(Status32(got)));
    touchedFolders_.insert(node.parent);
    if (!Expect(got, expected, "delete " + model_.PathOf(id))) return;
    if (before.nodeId != id) {
      Fail("delete returned the information of node " + std::to_string(before.nodeId));
      return;
    }
    if (const uint32_t freeAfter = engine_->Info().freeBlocks; NT_SUCCESS(got) && freeAfter != freeBefore + released) {
      Fail("delete changed the free blocks from " + std::to_string(freeBefore) + " to " + std::to_string(freeAfter) +
           " while releasing " + std::to_string(released));
      return;
    }
    if (removed) {
      if (!node.isFile) removedFolders_.push_back(id);
      model_.Remove(id);
      return;
    }
    touchedNodes_.insert(id);
    for (int type : {kDataFork, kResourceFork}) {
      if (!emptied[type]) continue;
      node.forks[type].data.clear();
      node.forks[type].physical = 0;
      touchedForks_.insert({id, type});
    }
  }

  // A whole subtree removed, deepest entries first, after closing the forks held in it.
  void OpDeleteTree() {
    std::vector<uint32_t> folders = model_.Ids(false);
    folders.erase(std::remove(folders.begin(), folders.end(), kRootFolderId), folders.end());
    if (folders.empty()) return Create(false);
    ++stats_.operations["delete tree"];
    const uint32_t top = Pick(folders);
    std::vector<ForkKey> heldInside;
    for (const auto& [key, held] : held_)
      if (model_.IsWithin(key.first, top)) heldInside.push_back(key);
    for (const ForkKey& key : heldInside)
      while (!failed_ && held_.count(key)) Release(key, Chance(rng_, 0.5));
    std::vector<std::pair<int, uint32_t>> byDepth;
    for (const auto& [id, node] : model_.nodes()) {
      if (!model_.IsWithin(id, top)) continue;
      int depth = 0;
      for (uint32_t at = id; at != kRootFolderId; at = model_.At(at).parent) ++depth;
      byDepth.emplace_back(-depth, id);
    }
    std::sort(byDepth.begin(), byDepth.end());
    for (const auto& [depth, id] : byDepth)
      if (!failed_) Delete(id, DELETE_FLAG_ALL);
  }

  // Many files made at once in one folder, for catalogs with more levels and splits.
  void OpManyFiles() {
    ++stats_.operations["many files"];
    const uint32_t folder = Pick(model_.Ids(false));
    const uint64_t count = Uniform(rng_, 10, 40);
    for (uint64_t i = 0; i < count && !failed_; ++i) Create(Chance(rng_, 0.9), folder);
  }

  void OpSetInfo() {
    auto ids = NonRootNodes();
    if (ids.empty()) return Create(false);
    ++stats_.operations["set information"];
    const uint32_t id = Pick(ids);
    ModelNode& node = model_.At(id);
    uint16_t mask = static_cast<uint16_t>(Uniform(rng_, 1, SET_ALL));
    if (Chance(rng_, 0.3)) mask = SET_FLAGS;  // the lock bit alone, or Finder flags alone
    CatalogInfo info = RandomInfo(rng_, node.isFile);
    const bool wrongKind = Chance(rng_, 0.04);
    if (wrongKind) info.isFile = !node.isFile;
    const bool byId = Chance(rng_, 0.15);
    CatalogInfo given = info;
    NTSTATUS expected = STATUS_SUCCESS;
    NTSTATUS got;
    if (byId) {
      // HFS files have no thread record to find them by.
      if (!model_.hfsPlus() && node.isFile) expected = STATUS_NOT_FOUND;
      else if (wrongKind) expected = STATUS_INVALID_PARAMETER;
      info.nodeId = id;
      got = engine_->SetInfoById(mask, &info);
    } else {
      if (wrongKind) expected = STATUS_INVALID_PARAMETER;
      got = engine_->SetInfo(node.parent, node.name, mask, &info);
    }
    Log("set information " + Hex(mask) + (byId ? " by ID" : "") + " on " + model_.PathOf(id) + " mask " +
        Hex(given.attributeMask) + " attributes " + Hex(given.attributes) + " -> " + Hex(Status32(got)));
    touchedFolders_.insert(node.parent);
    touchedNodes_.insert(id);
    if (!Expect(got, expected, "set information on " + model_.PathOf(id))) return;
    if (!NT_SUCCESS(got)) return;
    ApplySetMaskToModel(node, mask, given);
    if (mask & SET_MODIFY_DATE)
      for (auto& pending : node.pendingDate)
        if (pending) pending = DateExpect::Exactly(given.modifyDate);
    Mismatches out;
    CompareInfo(model_, node, info, NowHostTime(), out);
    if (!out.empty()) Fail("information returned by set information:\n" + out.Text());
  }

  // Volume names follow the HFS rules on both formats: Mac Roman, at most 27 bytes.
  std::optional<NTSTATUS> VolumeNameError(const std::u16string& name) const {
    if (name.empty()) return STATUS_INVALID_PARAMETER;
    if (name.find(u':') != std::u16string::npos) return STATUS_HFS_NAME_UNREPRESENTABLE;
    auto mac = ToMacRoman(name);
    if (!mac) return STATUS_HFS_NAME_UNREPRESENTABLE;
    if (mac->size() > 27) return STATUS_HFS_NAME_TOO_LONG;
    return std::nullopt;
  }

  void OpRenameVolume() {
    ++stats_.operations["rename volume"];
    std::u16string name;
    if (Chance(rng_, 0.2)) {
      static constexpr BadName kKinds[] = {BadName::Empty, BadName::Colon, BadName::TooLong, BadName::NotMacRoman};
      name = MakeBadName(rng_, false, kKinds[Uniform(rng_, 0, 3)]);
    } else {
      name = RandomValidName(rng_, false);
      while (NameCost(name, false) > 27) name.pop_back();
      if (name.empty()) name = u"Volume";
    }
    const auto error = VolumeNameError(name);
    const uint32_t freeBefore = engine_->Info().freeBlocks;
    NTSTATUS got = engine_->RenameVolume(name);
    Log("rename the volume to " + Shown(name) + " -> " + Hex(Status32(got)));
    if (got == STATUS_DISK_FULL && !error && LackOfSpacePlausible(0, freeBefore)) {
      ++stats_.diskFull;
      return;
    }
    if (!Expect(got, error ? *error : STATUS_SUCCESS, "rename the volume to " + Shown(name))) return;
    if (NT_SUCCESS(got)) model_.At(kRootFolderId).name = name;
    volumeRenamed_ = true;
  }

  void OpForkControl() {
    const uint64_t r = Uniform(rng_, 0, 99);
    if (r < 35 || held_.empty()) {
      auto files = model_.Ids(true);
      if (files.empty()) return Create(true);
      Hold(Pick(files), Chance(rng_, 0.6) ? kDataFork : kResourceFork);
      return;
    }
    auto it = held_.begin();
    std::advance(it, Uniform(rng_, 0, held_.size() - 1));
    const ForkKey key = it->first;
    if (r < 80) return Release(key, Chance(rng_, 0.25));
    ++stats_.operations["flush fork"];
    NTSTATUS got = engine_->FlushFork(it->second.fork);
    Log("flush fork " + std::to_string(key.second) + " of " + model_.PathOf(key.first) + " -> " + Hex(Status32(got)));
    if (!Expect(got, STATUS_SUCCESS, "flush fork")) return;
    ModelNode& node = model_.At(key.first);
    if (node.pendingDate[key.second]) node.modified = node.pendingDate[key.second];
    node.pendingDate[key.second].reset();
    touchedNodes_.insert(key.first);
  }

  // --- checks ---

  void VerifyTouched() {
    Mismatches out;
    for (uint32_t folder : touchedFolders_)
      if (model_.Find(folder)) CompareFolder(*engine_, model_, folder, out);
    for (uint32_t id : touchedNodes_)
      if (const ModelNode* node = model_.Find(id)) CompareLookups(*engine_, model_, *node, out);
    for (const ForkKey& key : touchedForks_)
      if (const ModelNode* node = model_.Find(key.first)) CompareFork(*engine_, model_, *node, key.second, out);
    CompareCounts(*engine_, model_, out);
    if (volumeRenamed_) CompareVolumeName(*engine_, model_, out);
    volumeRenamed_ = false;
    touchedFolders_.clear();
    touchedNodes_.clear();
    touchedForks_.clear();
    if (!out.empty()) Fail("the volume differs from the model:\n" + out.Text());
  }

  // Flush, unmount, check, remount, compare everything.
  void Cycle() {
    Log("flush, unmount, check, remount");
    if (!Finish()) return;
    CheckReport report = CheckImage(image_);
    ++stats_.checks;
    stats_.extentsRecords = std::max(stats_.extentsRecords, report.summary.extentsLeafRecords);
    stats_.catalogNodes = std::max(stats_.catalogNodes, report.summary.catalogNodesInUse);
    if (!report.Clean()) {
      Fail("the checker found problems:\n" + Findings(report));
      return;
    }
    if (const auto apple = apple_checker::Check(image_); apple && !apple->accepted) {
      Fail("Apple's checker refuses the volume:\n" + apple->output);
      return;
    }
    if (!Mount()) return;
    Mismatches out;
    CompareEverything(*engine_, model_, out);
    if (!out.empty()) Fail("after remounting, the volume differs from the model:\n" + out.Text());
  }

  std::filesystem::path image_;
  RunSettings settings_;
  Rng rng_;
  std::unique_ptr<FileBlockDevice> device_;
  std::unique_ptr<EngineClient> engine_;
  ModelTree model_;
  uint32_t maxId_ = 0;
  std::vector<uint32_t> removedFolders_;
  std::map<ForkKey, Held> held_;
  std::set<uint32_t> touchedFolders_, touchedNodes_;
  std::set<ForkKey> touchedForks_;
  std::deque<std::string> log_;
  RunStats stats_;
  int diskFullSeen_ = 0;
  bool volumeRenamed_ = false;
  int step_ = 0;
  bool failed_ = false;
};

}  // namespace write_model
