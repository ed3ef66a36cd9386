// Model-based test of the write path: seeded random sequences of creates, writes, size
// changes, renames, moves, deletes and information changes on HFS and HFS+ volumes, each
// step compared with an in-memory model of the expected tree, with periodic unmounts checked
// by the independent volume checker; outside readers (hfsutils, 7-Zip, sleuthkit) reading the
// result; and power-cut style write failures under the journaled device.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine_test_support.h"
#include "write_model_faults.h"
#include "write_model_readers.h"
#include "write_model_runner.h"

namespace {

using namespace write_model;

// A fresh volume for a run.
struct VolumeCase {
  const char* what;
  enum Source { HfsutilsImage, Fixture } source;
  const char* fixtureOrLabel;
  uint32_t sizeKb;  // for images made with hfsutils
  bool hfsPlus;     // the volume the engine mounts
};

const VolumeCase kFreshHfs{"hfs", VolumeCase::HfsutilsImage, "Model", 8 * 1024, false};
const VolumeCase kFreshHfsPlus{"hfsplus", VolumeCase::Fixture, "utillinux-hfsplus.img", 0, true};
const VolumeCase kHfsFloppy{"hfs_floppy", VolumeCase::HfsutilsImage, "Floppy", 800, false};
// The wrapped image mounts as its embedded HFS+ volume (the engine's default).
const VolumeCase kWrappedHfsPlus{"wrapped_hfsplus", VolumeCase::Fixture, "made-hfsplus-wrapped-empty.img", 0, true};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.what; }

std::optional<TempImage> MakeVolume(const VolumeCase& c) {
  if (c.source == VolumeCase::Fixture) return TempImage::FromFixture(c.fixtureOrLabel);
  TempImage image = TempImage::FromBytes({});
  if (!MakeHfsImage(image.path(), c.sizeKb, c.fixtureOrLabel, "")) return std::nullopt;
  return image;
}

struct SequenceCase {
  VolumeCase volume;
  std::vector<uint64_t> seeds;
  int steps;
  int remountEvery;
  uint32_t largestWrite;
  bool fill;
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.volume.what << ", " << c.seeds.size() << " seeds of " << c.steps << " steps";
}

class WriteModelSequence : public ::testing::TestWithParam<SequenceCase> {
 protected:
  TestEngine engine_;
};

// POMERIDGE_WRITE_MODEL_SEEDS="first-last" runs those seeds instead (for longer soak runs).
std::vector<uint64_t> SeedsFor(const SequenceCase& c) {
  const char* range = std::getenv("POMERIDGE_WRITE_MODEL_SEEDS");
  uint64_t first = 0, last = 0;
  if (!range || std::sscanf(range, "%" SCNu64 "-%" SCNu64, &first, &last) != 2 || last < first) return c.seeds;
  std::vector<uint64_t> seeds;
  for (uint64_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  return seeds;
}

TEST_P(WriteModelSequence, VolumeFollowsTheModel) {
  const SequenceCase& c = GetParam();
  int operations = 0;
  int diskFull = 0;
  for (uint64_t seed : SeedsFor(c)) {
    auto image = MakeVolume(c.volume);
    if (!image) GTEST_SKIP() << "hfsutils is not installed";
    const auto started = std::chrono::steady_clock::now();
    RunSettings settings;
    settings.seed = seed;
    settings.steps = c.steps;
    settings.remountEvery = c.remountEvery;
    settings.largestWrite = c.largestWrite;
    settings.fill = c.fill;
    ModelRunner runner(image->path(), settings);
    ASSERT_TRUE(runner.Start());
    ASSERT_EQ(runner.model().hfsPlus(), c.volume.hfsPlus);
    ASSERT_TRUE(runner.Run()) << "seed " << seed;
    ASSERT_TRUE(runner.Finish());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    operations += c.steps;
    std::cout << "[ model    ] " << c.volume.what << " seed " << seed << ": " << c.steps << " steps in " << ms
              << " ms; " << runner.stats().Summary() << "\n";
    diskFull += runner.stats().diskFull;
  }
  if (c.fill) {
    EXPECT_GT(diskFull, 0) << "the volume never ran full";
  }
  RecordProperty("operations", operations);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriteModelSequence,
    ::testing::Values(SequenceCase{kFreshHfs, {1, 2, 3, 4, 5, 6}, 600, 100, 256 * 1024, false},
                      SequenceCase{kFreshHfsPlus, {1, 2, 3, 4, 5, 6}, 600, 100, 256 * 1024, false},
                      SequenceCase{kHfsFloppy, {11, 12, 13}, 500, 50, 160 * 1024, true},
                      SequenceCase{kWrappedHfsPlus, {11, 12, 13}, 500, 50, 1024 * 1024, true}),
    [](const auto& info) { return std::string(info.param.volume.what) + (info.param.fill ? "_full" : ""); });

// --- outside readers after a sequence ---

// Runs a sequence on a fresh volume and leaves the image unmounted; `trim` releases every
// fork's allocation beyond its end of file at the end.
std::optional<TempImage> RunSequence(const VolumeCase& volume, uint64_t seed, int steps, bool trim,
                                     ModelTree* model) {
  auto image = MakeVolume(volume);
  if (!image) return std::nullopt;
  RunSettings settings;
  settings.seed = seed;
  settings.steps = steps;
  ModelRunner runner(image->path(), settings);
  if (!runner.Start() || !runner.Run() || (trim && !runner.TrimAllocations()) || !runner.Finish())
    return std::nullopt;
  *model = runner.model();
  return image;
}

TEST(WriteModelReaders, HfsutilsReadsWhatTheEngineWrote) {
  if (!HaveProgram("hls") || !HaveProgram("hcopy")) GTEST_SKIP() << "hfsutils is not installed";
  TestEngine engine;
  ModelTree model;
  auto image = RunSequence(kFreshHfs, 21, 400, false, &model);
  ASSERT_TRUE(image) << "the sequence failed";
  Mismatches out;
  CompareWithHfsutils(image->path(), model, 40, out);
  EXPECT_TRUE(out.empty()) << out.Text();
  std::cout << "[ readers  ] hfsutils compared " << model.FileCount() << " files and " << model.FolderCount()
            << " folders\n";
}

TEST(WriteModelReaders, SevenZipReadsWhatTheEngineWrote) {
  if (!HaveProgram("7zz")) GTEST_SKIP() << "7-Zip (7zz) is not installed";
  TestEngine engine;
  ModelTree model;
  // 7-Zip takes blocks allocated beyond the end of file for damage: they are released first.
  auto image = RunSequence(kFreshHfsPlus, 22, 400, true, &model);
  ASSERT_TRUE(image) << "the sequence failed";
  Mismatches out;
  int compared = 0;
  CompareWithSevenZip(image->path(), model, out, &compared);
  EXPECT_TRUE(out.empty()) << out.Text();
  EXPECT_GT(compared, 0);
  std::cout << "[ readers  ] 7-Zip listed " << model.nodes().size() << " entries and extracted " << compared
            << " files\n";
}

TEST(WriteModelReaders, SleuthkitReadsWhatTheEngineWrote) {
  if (!HaveProgram("fls") || !HaveProgram("icat")) GTEST_SKIP() << "sleuthkit is not installed";
  TestEngine engine;
  ModelTree model;
  auto image = RunSequence(kFreshHfsPlus, 23, 400, false, &model);
  ASSERT_TRUE(image) << "the sequence failed";
  Mismatches out;
  CompareWithSleuthkit(image->path(), model, 6, out);
  EXPECT_TRUE(out.empty()) << out.Text();
}

// --- write failures in the middle of a command ---

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Grows a fork by `data` at its end: set size, then write (a write never extends a fork).
bool AppendToFork(EngineClient& engine, uint32_t parent, const std::u16string& name, int type,
                  const std::vector<uint8_t>& data) {
  HfsFork* fork = nullptr;
  if (!NT_SUCCESS(engine.OpenFork(parent, name, type, &fork))) return false;
  uint64_t logical = 0, physical = 0;
  const uint64_t start = engine.ForkInfo(fork).logicalSize;
  uint32_t transferred = 0;
  bool ok = NT_SUCCESS(engine.SetSize(fork, SetEndOfFile, start + data.size(), &logical, &physical)) &&
            NT_SUCCESS(engine.Write(fork, start, data, 0, &transferred)) && transferred == data.size();
  return NT_SUCCESS(engine.CloseFork(fork, false)) && ok;
}

CatalogInfo NewNodeInfo(bool isFile) {
  CatalogInfo info;
  info.isFile = isFile;
  std::memcpy(info.finderInfo, isFile ? "TEXTttxt" : "\0\0\0\0\0\0\0\0", 8);
  info.attributeMask = 0xFFFFFFFFu;
  info.attributes = 0x0100;
  info.createDate = (3600ull * 24 * 365 * 420 + 12 * 3600) * kUnitsPerSecond;
  info.modifyDate = info.createDate + 3600 * kUnitsPerSecond;
  return info;
}

// The volume the commands start from: folders Alpha (with Sub, holding Inner) and Beta, a file
// with both forks in Alpha, one in Beta, and in the root a file whose allocation was grown a
// block at a time in turns with another one, so that its extents reach the extents tree.
struct FaultBase {
  uint32_t alpha = 0, beta = 0, sub = 0;
  uint32_t blockSize = 0;
};

bool BuildFaultBase(const std::filesystem::path& image, FaultBase* base) {
  auto file = FileBlockDevice::Open(image.string(), true);
  EngineClient engine(*file);
  if (!engine.mounted()) return false;
  base->blockSize = engine.Info().sectorsPerBlock * 512;
  CatalogInfo info = NewNodeInfo(false);
  bool ok = NT_SUCCESS(engine.Create(kRootFolderId, u"Alpha", &info));
  base->alpha = info.nodeId;
  info = NewNodeInfo(false);
  ok = ok && NT_SUCCESS(engine.Create(kRootFolderId, u"Beta", &info));
  base->beta = info.nodeId;
  info = NewNodeInfo(false);
  ok = ok && NT_SUCCESS(engine.Create(base->alpha, u"Sub", &info));
  base->sub = info.nodeId;
  for (auto [parent, name] : {std::pair{base->sub, u"Inner"}, {base->alpha, u"First"}, {base->beta, u"Second"},
                              {kRootFolderId, u"Fragmented"}, {kRootFolderId, u"Spacer"}}) {
    info = NewNodeInfo(true);
    ok = ok && NT_SUCCESS(engine.Create(parent, name, &info));
  }
  ok = ok && AppendToFork(engine, base->sub, u"Inner", kDataFork, Pattern(3000, 1));
  ok = ok && AppendToFork(engine, base->alpha, u"First", kDataFork, Pattern(10000, 2));
  ok = ok && AppendToFork(engine, base->alpha, u"First", kResourceFork, Pattern(5000, 3));
  ok = ok && AppendToFork(engine, base->beta, u"Second", kDataFork, Pattern(2 * base->blockSize, 4));
  for (int round = 0; round < 12 && ok; ++round) {
    ok = AppendToFork(engine, kRootFolderId, u"Fragmented", kDataFork, Pattern(base->blockSize, 5)) &&
         AppendToFork(engine, kRootFolderId, u"Spacer", kDataFork, Pattern(base->blockSize, 6));
  }
  return ok && NT_SUCCESS(engine.FlushVolume(true)) && NT_SUCCESS(engine.Unmount());
}

const ModelNode* Named(const ModelTree& model, uint32_t parent, const std::u16string& name) {
  return model.ChildNamed(parent, name);
}

std::vector<FaultCommand> FaultCommands(const FaultBase& base, uint64_t startTime) {
  const uint32_t alpha = base.alpha, beta = base.beta;
  const uint64_t grow = 5 * uint64_t{base.blockSize} + 123;
  return {
      {"create",
       [alpha](EngineClient& e, uint32_t* id) {
         CatalogInfo info = NewNodeInfo(true);
         const bool ok = e.Create(alpha, u"Fresh file", &info) == STATUS_SUCCESS;
         *id = info.nodeId;
         return ok;
       },
       [alpha](ModelTree& m, uint32_t id) {
         ModelNode node;
         node.id = id;
         node.parent = alpha;
         node.name = u"Fresh file";
         node.isFile = true;
         ApplySetMaskToModel(node, SET_ALL, NewNodeInfo(true));
         m.Add(node);
       }},
      {"write after set size",
       [alpha, grow](EngineClient& e, uint32_t*) { return AppendToFork(e, alpha, u"First", kDataFork, Pattern(grow, 9)); },
       [alpha, grow, startTime](ModelTree& m, uint32_t) {
         ModelNode& node = m.At(Named(m, alpha, u"First")->id);
         ModelFork& fork = node.forks[kDataFork];
         std::vector<uint8_t> added = Pattern(grow, 9);
         fork.data.insert(fork.data.end(), added.begin(), added.end());
         fork.physical = m.RoundToBlocks(fork.data.size());
         node.modified = DateExpect::NotBefore(startTime);
       }},
      {"delete",
       [](EngineClient& e, uint32_t*) {
         return e.Delete(kRootFolderId, u"Fragmented", DELETE_FLAG_ALL) == STATUS_HFS_ENTRY_REMOVED;
       },
       [](ModelTree& m, uint32_t) { m.Remove(Named(m, kRootFolderId, u"Fragmented")->id); }},
      {"move a folder",
       [alpha, beta](EngineClient& e, uint32_t*) { return e.Move(alpha, u"Sub", beta, u"Sub") == STATUS_SUCCESS; },
       [alpha, beta](ModelTree& m, uint32_t) { m.At(Named(m, alpha, u"Sub")->id).parent = beta; }},
      {"rename across folders",
       [alpha, beta](EngineClient& e, uint32_t*) {
         return e.Move(beta, u"Second", alpha, u"Second renamed") == STATUS_SUCCESS;
       },
       [alpha, beta](ModelTree& m, uint32_t) {
         ModelNode& node = m.At(Named(m, beta, u"Second")->id);
         node.parent = alpha;
         node.name = u"Second renamed";
       }},
  };
}

class WriteModelFaults : public ::testing::TestWithParam<VolumeCase> {
 protected:
  TestEngine engine_;
};

TEST_P(WriteModelFaults, CommandCutShortLeavesTheStateBeforeOrAfter) {
  auto image = MakeVolume(GetParam());
  if (!image) GTEST_SKIP() << "hfsutils is not installed";
  const uint64_t startTime = NowHostTime();
  FaultBase base;
  ASSERT_TRUE(BuildFaultBase(image->path(), &base));
  CheckReport baseReport = CheckImage(image->path());
  ASSERT_TRUE(baseReport.Clean()) << Findings(baseReport);
  ModelTree before;
  {
    auto file = FileBlockDevice::Open(image->path().string(), false);
    EngineClient engine(*file);
    std::string problem;
    ASSERT_TRUE(ReadModel(engine, &before, &problem)) << problem;
  }
  TempImage work = TempImage::FromBytes({});
  for (const FaultCommand& command : FaultCommands(base, startTime)) {
    int outcomes[2] = {0, 0};
    uint64_t writes = 0;
    for (;; ++writes) {
      ASSERT_LT(writes, 1000u) << command.name << " never completed";
      FaultTrial trial = RunFaultTrial(image->path(), work.path(), command, writes, before);
      ASSERT_TRUE(trial.problem.empty()) << command.name << " with writes failing after " << writes << ": "
                                         << trial.problem;
      ++outcomes[trial.outcome == FaultOutcome::After];
      if (trial.commandSucceeded) {
        EXPECT_EQ(trial.outcome, FaultOutcome::After) << command.name << " succeeded but the volume shows the state before";
        break;
      }
    }
    EXPECT_GT(outcomes[0], 0) << command.name << ": no failure left the state before";
    std::cout << "[ faults   ] " << GetParam().what << " " << command.name << ": completes with " << writes
              << " device writes; cut short " << writes << " times: " << outcomes[0] << " before, "
              << outcomes[1] - 1 << " after\n";
  }
  std::filesystem::remove(JournalPathFor(work.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, WriteModelFaults,
                         ::testing::Values(VolumeCase{"hfs", VolumeCase::HfsutilsImage, "Faults", 2048, false},
                                           kFreshHfsPlus, kWrappedHfsPlus),
                         [](const auto& info) { return std::string(info.param.what); });

// --- a refused growth that made the extents tree grow ---

// The extents tree's free node count, read from the header node of an HFS volume's extents
// file (its first extent, from the MDB).
uint32_t HfsExtentsTreeFreeNodes(BlockDevice& device) {
  uint8_t mdb[512], node[512];
  if (!NT_SUCCESS(device.Transfer(mdb, 0, 1024, 512, TRANSFER_READ, nullptr))) return UINT32_MAX;
  const uint64_t first = uint64_t{ReadBE(mdb + 28, 2)} * 512, blockSize = ReadBE(mdb + 20, 4);
  const uint64_t start = ReadBE(mdb + 134, 2);
  if (!NT_SUCCESS(device.Transfer(node, 0, first + start * blockSize, 512, TRANSFER_READ, nullptr))) return UINT32_MAX;
  return ReadBE(node + 14 + 26, 4);
}

// Three files grown a block at a time in turns give one-block extents, whose records fill the
// extents tree. Once its header shows no free node, each fork in turn is grown by every free
// block (a success is undone at once); some of these growths are refused after the extents tree
// grew for them: the tree's growth wrote the volume header at once while the fork's new blocks
// were still counted as used. After each such refusal the header on the medium must count the
// blocks given back, as the bitmap does.
TEST(WriteModelRefusals, GrowthRefusedAfterTheExtentsTreeGrewKeepsTheFreeCount) {
  TestEngine engine;
  auto image = MakeVolume(kHfsFloppy);
  if (!image) GTEST_SKIP() << "hfsutils is not installed";
  auto file = FileBlockDevice::Open(image->path().string(), true);
  auto volume = std::make_unique<EngineClient>(*file);
  ASSERT_TRUE(volume->mounted());
  const std::u16string names[] = {u"A", u"B", u"C"};
  HfsFork* forks[3];
  uint64_t sizes[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    CatalogInfo info = NewNodeInfo(true);
    ASSERT_EQ(volume->Create(kRootFolderId, names[i], &info), STATUS_SUCCESS);
    ASSERT_EQ(volume->OpenFork(kRootFolderId, names[i], kDataFork, &forks[i]), STATUS_SUCCESS);
  }
  const uint64_t block = volume->Info().sectorsPerBlock * 512;
  uint64_t logical = 0, physical = 0;
  int refusedAfterGrowth = 0;
  for (int round = 0; round < 3000; ++round) {
    ASSERT_EQ(volume->FlushVolume(false), STATUS_SUCCESS);
    for (int i = 0; i < 3 && HfsExtentsTreeFreeNodes(*file) == 0; ++i) {
      const uint32_t freeBlocks = volume->Info().freeBlocks;
      const NTSTATUS grown = volume->SetSize(forks[i], SetEndOfFile, sizes[i] + freeBlocks * block, &logical, &physical);
      if (grown == STATUS_SUCCESS) {
        ASSERT_EQ(volume->SetSize(forks[i], SetEndOfFile, sizes[i], &logical, &physical), STATUS_SUCCESS);
        continue;
      }
      ASSERT_EQ(grown, STATUS_DISK_FULL);
      EXPECT_EQ(logical, sizes[i]);
      const uint32_t freeNow = volume->Info().freeBlocks;
      if (freeNow == freeBlocks) continue;
      ++refusedAfterGrowth;
      ASSERT_EQ(volume->FlushVolume(false), STATUS_SUCCESS);
      uint8_t mdb[512];
      ASSERT_EQ(file->Transfer(mdb, 0, 1024, 512, TRANSFER_READ, nullptr), STATUS_SUCCESS);
      auto space = ReadFreeSpace(*file);
      ASSERT_TRUE(space);
      EXPECT_EQ(ReadBE(mdb + 34, 2), freeNow) << "round " << round << ": the header on the medium";
      EXPECT_EQ(space->freeBlocks, freeNow) << "round " << round << ": the bitmap";
    }
    const int i = round % 3;
    sizes[i] += block;
    const NTSTATUS grown = volume->SetSize(forks[i], SetEndOfFile, sizes[i], &logical, &physical);
    if (grown == STATUS_DISK_FULL) break;
    ASSERT_EQ(grown, STATUS_SUCCESS) << "round " << round;
  }
  EXPECT_GE(refusedAfterGrowth, 2) << "too few refused growths made the extents tree grow";
  for (HfsFork* fork : forks) EXPECT_EQ(volume->CloseFork(fork, true), STATUS_SUCCESS);
  EXPECT_EQ(volume->Unmount(), STATUS_SUCCESS);
  volume.reset();
  file.reset();
  CheckReport report = CheckImage(image->path());
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

}  // namespace
