// The process heap, loading libraries by name and the shutdown parameters.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "library_search.h"

namespace {

// A zero-byte allocation still yields a pointer that can be freed, and freeing null succeeds. A
// foreign heap handle and HEAP_GENERATE_EXCEPTIONS each fail with their own error code.
TEST(HeapTest, BlocksComeFromTheProcessHeapOnly) {
  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, zeroed));
  void* empty = HeapAlloc(GetProcessHeap(), 0, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), HEAP_NO_SERIALIZE, empty));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));

  int other = 0;
  EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(HeapFree(&other, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), HEAP_GENERATE_EXCEPTIONS, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(LibraryTest, WindowsNamesMapToLinuxFiles) {
  // Names are lowered and given a lib prefix, with .so replacing a .dll suffix in any case. A name
  // that is only ".dll" keeps it as the stem, and the full path is left as it is.
  EXPECT_EQ(LinuxLibraryFileName("Pomtitle.dll"), "libpomtitle.so");
  EXPECT_EQ(LinuxLibraryFileName("POMTITLE.DLL"), "libpomtitle.so");
  EXPECT_EQ(LinuxLibraryFileName("Pomtitle"), "libpomtitle.so");
  EXPECT_EQ(LinuxLibraryFileName(".dll"), "lib.dll.so");
  EXPECT_EQ(LinuxLibraryFileName("/opt/x/libthing.so"), "/opt/x/libthing.so");
  // Three places are tried in order: a directory path ending in /libpomtitle.so, the
  // ../lib/pomeridge path, and the bare file name last.
  const std::vector<std::string> places = LibraryCandidates("Pomtitle.dll");
  ASSERT_EQ(places.size(), 3u);
  EXPECT_NE(places[0].find("/libpomtitle.so"), std::string::npos);
  EXPECT_NE(places[1].find("/../lib/pomeridge/libpomtitle.so"), std::string::npos);
  EXPECT_EQ(places[2], "libpomtitle.so");
}

TEST(LibraryTest, LoadsFindsAndFreesByReference) {
  // The test module lies in lib/pomeridge beside the tests' bin/, where installed programs
  // find their libraries too.
  HMODULE module = LoadLibrary("Win32TestModule.dll");
  ASSERT_NE(module, nullptr) << LastLibraryProblem();
  // Loading again in another case or without .dll returns the same module and adds a reference, as
  // the two FreeLibrary calls below show.
  EXPECT_EQ(LoadLibrary("win32testmodule"), module);
  EXPECT_EQ(GetModuleHandle("WIN32TESTMODULE.DLL"), module);

  FARPROC answer = GetProcAddress(module, "Win32Test_Answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(answer))(), 42);
  EXPECT_EQ(GetProcAddress(module, "Win32Test_Missing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // An ordinal value is not resolved and fails like a missing export.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_TRUE(FreeLibrary(module));
  // The first free drops only the second reference. The second free unloads the module, and its
  // handle then becomes invalid.
  EXPECT_NE(GetProcAddress(module, "Win32Test_Answer"), nullptr);  // one reference left
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetProcAddress(module, "Win32Test_Answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(module));
}

TEST(LibraryTest, AMissingLibraryIsNotFound) {
  EXPECT_EQ(LoadLibrary("Win32NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The failure text names the Linux file name that was searched for.
  EXPECT_NE(LastLibraryProblem().find("libwin32nosuchlibrary.so"), std::string::npos) << LastLibraryProblem();
  EXPECT_EQ(LoadLibrary(""), nullptr);
  EXPECT_EQ(GetModuleHandle("Win32NoSuchLibrary.dll"), nullptr);
  // The main program's own handle gives no symbol for "main" here.
  EXPECT_EQ(GetProcAddress(GetModuleHandle(nullptr), "main"), nullptr);
}

TEST(ShutdownParametersTest, LevelAndFlagsAreKeptWhenValid) {
  DWORD level = 0;
  DWORD flags = 1;
  ASSERT_TRUE(GetProcessShutdownParameters(&level, &flags));
  // These are the defaults, so this test relies on nothing earlier in the process having changed
  // them.
  EXPECT_EQ(level, 0x280u);
  EXPECT_EQ(flags, 0u);
  EXPECT_TRUE(SetProcessShutdownParameters(0x100, SHUTDOWN_NORETRY));
  // Rejected calls keep the 0x100 level and SHUTDOWN_NORETRY flag set just before.
  EXPECT_FALSE(SetProcessShutdownParameters(0x500, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetProcessShutdownParameters(0x200, 0x2));
  ASSERT_TRUE(GetProcessShutdownParameters(&level, &flags));
  EXPECT_EQ(level, 0x100u);
  EXPECT_EQ(flags, SHUTDOWN_NORETRY);
}

}  // namespace
