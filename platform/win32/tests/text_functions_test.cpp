// The command line in its Windows form, CharUpperA and LoadStringA.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "program_module.h"

namespace {

// The array gets no terminating null pointer; only the count bounds it.
std::string CommandLineOf(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return WindowsCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Empty arguments become "", arguments with spaces or tabs are quoted, quotes are escaped with a
// backslash, and trailing backslashes are doubled only when a closing quote follows them; a quote
// in the program name is dropped rather than escaped.
TEST(CommandLineTest, ArgumentsAreQuotedAsWindowsSplitsThem) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"pomtitle"}, "pomtitle"},
      {{"pomtitle", "/U"}, "pomtitle /U"},
      {{"pomtitle", "/U", "x"}, "pomtitle /U x"},
      {{"pomtitle", ""}, "pomtitle \"\""},
      {{"pomtitle", "a b"}, "pomtitle \"a b\""},
      {{"pomtitle", "tab\there"}, "pomtitle \"tab\there\""},
      {{"pomtitle", "say \"hi\""}, "pomtitle \"say \\\"hi\\\"\""},
      {{"pomtitle", "C:\\dir\\"}, "pomtitle C:\\dir\\"},
      {{"pomtitle", "C:\\my dir\\"}, "pomtitle \"C:\\my dir\\\\\""},
      {{"pomtitle", "a\\\"b"}, "pomtitle \"a\\\\\\\"b\""},
      {{"/opt/my apps/pomtitle", "/u"}, "\"/opt/my apps/pomtitle\" /u"},
      {{"/odd\"name/pomtitle"}, "/oddname/pomtitle"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineOf(c.argv), c.line) << c.line;
}

// The program name ends at its closing quote even with no space after it; blanks after the name
// are skipped but trailing ones are kept, and an unterminated quote takes the rest of the line.
TEST(CommandLineTest, ProgramNameIsSkippedAsTheCRuntimeDoes) {
  struct Case {
    const char* line;
    const char* arguments;
  };
  const Case cases[] = {
      {"pomtitle", ""},
      {"pomtitle /U", "/U"},
      {"pomtitle    /U x ", "/U x "},
      {"\"/opt/my apps/pomtitle\" /u", "/u"},
      {"\"/opt/my apps/pomtitle\"/u", "/u"},
      {"\"unterminated", ""},
      {"pomtitle \"\"", "\"\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(SkipProgramName(c.line), c.arguments) << c.line;
}

TEST(CommandLineTest, GetCommandLineGivesWhatWasSet) {
  SetProcessCommandLine("pomtitle \"a b\"");
  EXPECT_STREQ(GetCommandLineA(), "pomtitle \"a b\"");
}

TEST(CharUpperTest, UpperCasesAsciiLettersInPlaceAndLeavesTheRest) {
  // Only ASCII a to z change; the UTF-8 bytes and the characters just outside the letter ranges
  // ([, ` and {) stay as they are.
  char text[] = "/u caf\xc3\xa9 \xc3\xa0-z[`{";
  EXPECT_EQ(CharUpper(text), text);
  EXPECT_STREQ(text, "/U CAF\xc3\xa9 \xc3\xa0-Z[`{");
  EXPECT_EQ(GetACP(), CP_UTF8);
}

TEST(CharUpperTest, ASmallValueIsOneCharacter) {
  // A small value passed in place of a pointer is upper-cased as one character and returned as a
  // value; '/' comes back unchanged.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t{'u'}))), uintptr_t{'U'});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t{'/'}))), uintptr_t{'/'});
}

const STRING_RESOURCE kStrings[] = {{10011, "Illegal parameters."}, {7, ""}};
// The table holds two strings; the second is empty.
const WIN32_PROGRAM kProgram = {"Test.exe", nullptr, kStrings, 2, nullptr, 0};

TEST(LoadStringTest, CopiesCutsAndRefuses) {
  SetProgramImage(&kProgram);
  char buffer[64];
  // The count excludes the terminating NUL: "Illegal parameters." is 19 characters.
  EXPECT_EQ(LoadString(GetModuleHandle(nullptr), 10011, buffer, sizeof buffer), 19);
  EXPECT_STREQ(buffer, "Illegal parameters.");
  // A buffer of 8 holds 7 characters and the NUL, so the text is cut to "Illegal".
  EXPECT_EQ(LoadString(nullptr, 10011, buffer, 8), 7);
  EXPECT_STREQ(buffer, "Illegal");
  // An empty resource returns 0 and still leaves an empty string in the buffer.
  EXPECT_EQ(LoadString(nullptr, 7, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");

  struct Refusal {
    HINSTANCE instance;
    UINT id;
    int size;
    DWORD error;
  };
  const Refusal refusals[] = {
      {nullptr, 10012, 64, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, 10011, 0, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<HINSTANCE>(buffer), 10011, 64, ERROR_INVALID_HANDLE},
  };
  for (const Refusal& r : refusals) {
    // Clearing the error first proves that each error checked was set by this call.
    SetLastError(0);
    EXPECT_EQ(LoadString(r.instance, r.id, buffer, r.size), 0);
    EXPECT_EQ(GetLastError(), r.error) << r.id;
  }
  // Clearing the program image keeps this table out of later tests.
  SetProgramImage(nullptr);
}

}  // namespace
