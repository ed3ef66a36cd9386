// Loading and saving the registry file: missing files, atomic replacement, failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "registry.h"

namespace {

namespace fs = std::filesystem;
const char kKey[] = "Software\\Kestrova Inc.\\Pomeridge";

class RegistrySaveTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "registry-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    file_ = directory_ / "registry.reg";
  }
  void TearDown() override { fs::remove_all(directory_); }

  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  size_t EntriesInDirectory() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()));
  }

  fs::path directory_;
  fs::path file_;
};

TEST_F(RegistrySaveTest, MissingFileIsEmptyAndSaveCreatesIt) {
  Registry registry = Registry::Load(file_);
  EXPECT_EQ(registry, Registry());
  EXPECT_FALSE(fs::exists(file_));
  registry.SetValue(kKey, "EnumLimit", MakeDwordValue(12));
  registry.Save();
  EXPECT_EQ(Registry::Load(file_), registry);
  EXPECT_EQ(ReadText(file_), registry.ToText());
  EXPECT_EQ(EntriesInDirectory(), 1u);
}

TEST_F(RegistrySaveTest, ReadErrorsAndMalformedFilesNameTheFile) {
  fs::create_directory(file_);
  EXPECT_THROW(Registry::Load(file_), RegistryError);
  fs::remove(file_);
  WriteText(file_, "Windows Registry Editor Version 5.00\n\n[HKLM\\A]\n\"x\"=dword:zz\n");
  try {
    Registry::Load(file_);
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.line(), 4);
    EXPECT_NE(std::string(e.what()).find(file_.string() + ":4:"), std::string::npos) << e.what();
  }
}

TEST_F(RegistrySaveTest, SaveKeepsPermissionsAndFollowsSymlinks) {
  const fs::path real = directory_ / "real.reg";
  WriteText(real, "Windows Registry Editor Version 5.00\n");
  chmod(real.c_str(), 0640);
  fs::create_symlink(real, file_);

  Registry registry = Registry::Load(file_);
  registry.SetValue(kKey, "A", MakeDwordValue(1));
  registry.Save();

  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadText(real), registry.ToText());
  struct stat status;
  ASSERT_EQ(stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesInDirectory(), 2u);
}

TEST_F(RegistrySaveTest, FailedWriteLeavesTheOldFileIntact) {
  Registry old;
  old.SetValue(kKey, "EnumLimit", MakeDwordValue(5));
  old.SaveAs(file_);
  const std::string oldText = ReadText(file_);

  Registry bigger = Registry::Load(file_);
  bigger.SetValue(kKey, "Big", MakeBinaryValue(std::vector<uint8_t>(64 * 1024, 0xAB)));

  // Files may not grow beyond 16 KiB while saving: the write of the new file fails.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 16 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool failed = false;
  try {
    bigger.Save();
  } catch (const RegistryError& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("registry.reg"), std::string::npos) << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(failed);
  EXPECT_TRUE(ReadText(file_) == oldText) << "the old file was changed";
  EXPECT_EQ(EntriesInDirectory(), 1u) << "the temporary file was left behind";
  EXPECT_EQ(Registry::Load(file_), old);
}

TEST_F(RegistrySaveTest, SaveIntoAMissingFolderFails) {
  Registry registry;
  registry.SetValue(kKey, "A", MakeDwordValue(1));
  EXPECT_THROW(registry.SaveAs(directory_ / "missing" / "registry.reg"), RegistryError);
  EXPECT_THROW(Registry().Save(), RegistryError);
}

TEST_F(RegistrySaveTest, ReadersNeverSeeAPartialFile) {
  Registry small;
  small.SetValue(kKey, "A", MakeDwordValue(1));
  Registry large;
  large.SetValue(kKey, "A", MakeBinaryValue(std::vector<uint8_t>(64 * 1024, 0x5A)));
  small.SaveAs(file_);

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) (i % 2 ? small : large).SaveAs(file_);
    done = true;
  });
  int reads = 0;
  int mixed = 0;
  while (!done || reads == 0) {
    try {
      const Registry seen = Registry::Load(file_);
      mixed += !(seen == small || seen == large);
    } catch (const RegistryError&) {
      ++mixed;
    }
    ++reads;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_EQ(EntriesInDirectory(), 1u);
}

}  // namespace
