// Windows long and short names of Mac names, and Mac names, types and creators of Windows names.
#include <gtest/gtest.h>

#include <string>

#include "name_request.h"
#include "name_test_support.h"
#include "raise_status.h"
#include "windows_names.h"

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class WindowsNamesTest : public NameLayerTest {
 protected:
  struct Shown {
    std::u16string longName, shortName;
  };
  Shown ToWindows(const std::u16string& macName, std::string_view type = "", std::string_view creator = "",
                  bool folder = false) {
    ToWindowsNameRequest request;
    request.flags = folder ? TOWIN_FLAG_FOLDER : 0;
    request.macName = macName.data();
    request.macNameLength = static_cast<uint16_t>(macName.size() * 2);
    request.type = FourCC(type);
    request.creator = FourCC(creator);
    ToWindowsName(&request);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    return {std::u16string(request.longName, request.longNameLength / 2),
            std::u16string(request.shortName, request.shortNameLength / 2)};
  }
  struct Mac {
    std::u16string name;
    uint32_t type, creator;
    uint16_t extensionStart;
  };
  Mac FromWindows(const std::u16string& name, uint8_t flags = 0) {
    FromWindowsNameRequest request;
    request.flags = flags;
    request.name = name.data();
    request.nameLength = static_cast<uint16_t>(name.size() * 2);
    char16_t mac[256];
    request.macName = mac;
    request.macNameLength = sizeof mac;
    request.type = FourCC("keep");
    request.creator = FourCC("keep");
    FromWindowsName(&request);
    EXPECT_EQ(request.status, STATUS_SUCCESS);
    return {std::u16string(mac, request.macNameLength / 2), request.type, request.creator, request.extensionStart};
  }
};

TEST_F(WindowsNamesTest, AwkwardMacNamesBecomeValidWindowsNames) {
  struct Case {
    std::u16string mac, longName, shortName;
  } cases[] = {
      {u"Budget 1/2", u"Budget 1_2", u"BUDGET1_"},
      {u"Read Me.", u"Read Me", u"README"},
      {u"Invoice/2001.txt", u"Invoice_2001.txt", u"INVOICE_.TXT"},
      {u"CON.old.txt", u"CON_old.txt", u"CONOLD.TXT"},
      {u"Icon\r", u"Icon_", u"ICON_"},
      {u"Re\u0301sume\u0301", u"R\u00e9sum\u00e9", u"R\u00c9SUM\u00c9"},  // composed for Windows
      {u"...", u"Empty", u"EMPTY"},
      {u"A name that is thirty-one chars", u"A name that is thirty-one chars", u"ANAMETHA"},
  };
  for (const Case& c : cases) {
    Shown shown = ToWindows(c.mac, "????", "????");
    EXPECT_EQ(shown.longName, c.longName) << Narrow(c.mac);
    EXPECT_EQ(shown.shortName, c.shortName) << Narrow(c.mac);
  }
}

TEST_F(WindowsNamesTest, PrivateUseModeShowsTheFinalDot) {
  SetDword("MapSfmCompatible", 1);
  Reload();
  EXPECT_EQ(ToWindows(u"Read Me.").longName, u"Read Me\uf029");
}

TEST_F(WindowsNamesTest, AppendRulesPlaceTheMappedExtension) {
  struct Case {
    uint8_t rule;
    std::u16string mac, longName, shortName;
  } cases[] = {
      {0x04, u"Report", u"Report.txt", u"REPORT.TXT"},
      {0x04, u"report.TXT", u"report.TXT", u"REPORT.TXT"},
      {0x04, u"Report.doc", u"Report.doc.txt", u"REPORTDO.TXT"},
      {0x02, u"Report.doc", u"Report.doc", u"REPORT.DOC"},
      {0x02, u"Report", u"Report.txt", u"REPORT.TXT"},
      {0x01, u"Report.doc", u"Report.doc.txt", u"REPORTDO.TXT"},
      {0x01, u"Report.txt", u"Report.txt.txt", u"REPORTTX.TXT"},
      {0x00, u"Report.doc", u"Report.txt", u"REPORT.TXT"},  // any other rule replaces the extension
  };
  for (const Case& c : cases) {
    SetRelations({{uint32_t{c.rule} << 16, "TEXT", "ttxt", u"txt"}});
    Reload();
    Shown shown = ToWindows(c.mac, "TEXT", "ttxt");
    EXPECT_EQ(shown.longName, c.longName) << "rule " << int(c.rule) << " " << Narrow(c.mac);
    EXPECT_EQ(shown.shortName, c.shortName) << "rule " << int(c.rule) << " " << Narrow(c.mac);
  }
}

TEST_F(WindowsNamesTest, FoldersAndOtherModesGetNoExtension) {
  SetRelations({{0x01040000, "TEXT", "****", u"txt"}});
  Reload();
  EXPECT_EQ(ToWindows(u"Report", "TEXT", "ttxt").longName, u"Report.txt");
  EXPECT_EQ(ToWindows(u"Report", "TEXT", "ttxt", true).longName, u"Report");
  for (uint8_t mode : {0, 1}) {
    SetBinary("ExtensionRelationMode", {mode});
    Reload();
    EXPECT_EQ(ToWindows(u"Report", "TEXT", "ttxt").longName, u"Report") << "mode " << int(mode);
  }
}

TEST_F(WindowsNamesTest, WindowsExtensionsGiveTypeCreatorAndName) {
  SetRelations({{0x02040000, "JPEG", "ogle", u"jpg"}, {0x01040000, "TEXT", "ttxt", u"txt"}});
  Reload();
  struct Case {
    std::u16string windows;
    uint8_t flags;
    std::u16string mac;
    std::string type, creator;
  } cases[] = {
      {u"Photo.jpg", 0, u"Photo", "JPEG", "ogle"},       // remove rule 0x02, matched
      {u"Photo.JPG", 0, u"Photo", "JPEG", "ogle"},       // case does not matter
      {u"Photo.xyz", 0, u"Photo.xyz", "TEXT", "mdos"},   // no match: the default, nothing removed
      {u"Letter.txt", 0, u"Letter.txt", "TEXT", "ttxt"}, // remove rule 0x01 leaves it
      {u"Folder.jpg", FROMWIN_FLAG_NO_EXTENSION, u"Folder.jpg", "keep", "keep"},
      {u"a\uf021b\uf029", 0, u"a*b.", "TEXT", "mdos"},   // private-use characters undone
  };
  for (const Case& c : cases) {
    Mac mac = FromWindows(c.windows, c.flags);
    EXPECT_EQ(mac.name, c.mac) << Narrow(c.windows);
    EXPECT_EQ(mac.type, FourCC(c.type)) << Narrow(c.windows);
    EXPECT_EQ(mac.creator, FourCC(c.creator)) << Narrow(c.windows);
  }
  // Decomposed for the engine.
  EXPECT_EQ(FromWindows(u"R\u00e9sum\u00e9").name, u"Re\u0301sume\u0301");

  SetBinary("ExtensionRelationMode", {1});
  Reload();
  Mac typesOnly = FromWindows(u"Photo.jpg");
  EXPECT_EQ(typesOnly.name, u"Photo.jpg");
  EXPECT_EQ(typesOnly.type, FourCC("JPEG"));
  SetBinary("ExtensionRelationMode", {0});
  Reload();
  EXPECT_EQ(FromWindows(u"Photo.jpg").type, FourCC("TEXT"));
}

TEST_F(WindowsNamesTest, UnrepresentableCharactersAreReplacedOneAtATime) {
  std::u16string name = u"a:b:c:d";
  size_t length = name.size() * 2;
  for (size_t position : {2, 6, 10}) ReplaceUnrepresentableChar(name.size() * 2, &length, name.data(), position);
  EXPECT_EQ(name.substr(0, length / 2), u"a_b_c_d");

  std::u16string marked = u"xe\u0301\u0300y";  // a base with two marks becomes one character
  length = marked.size() * 2;
  ReplaceUnrepresentableChar(marked.size() * 2, &length, marked.data(), 2);
  EXPECT_EQ(marked.substr(0, length / 2), u"x_y");

  for (size_t bad : {size_t{1}, size_t{40}}) {
    length = name.size() * 2;
    EXPECT_THROW(ReplaceUnrepresentableChar(name.size() * 2, &length, name.data(), bad), StatusException);
  }
}

TEST_F(WindowsNamesTest, AReplacementTheVolumeCannotStoreEndsTheRetries) {
  SetBinary("CharInvalidMac", {0x00, 0x4E});  // U+4E00 is not Mac Roman
  Reload();
  std::u16string name = u"a:b";
  size_t length = name.size() * 2;
  try {
    ReplaceUnrepresentableChar(name.size() * 2, &length, name.data(), 2);
    ADD_FAILURE() << "expected a failure";
  } catch (const StatusException& e) {
    EXPECT_EQ(e.status, STATUS_OBJECT_NAME_INVALID);
  }
}

TEST_F(WindowsNamesTest, ShorteningKeepsTheExtension) {
  struct Case {
    std::u16string name;
    size_t fits;
    std::u16string expected;
  } cases[] = {
      {u"Quarterly report for the board 2001.xls", 31, u"Quarterly report for the bo.xls"},
      {u"A very long name without any extension at all", 31, u"A very long name without any ex"},
      {u"Short base.txt", 11, u"Short base."},  // no room for 16 bytes of base: simply cut
  };
  for (const Case& c : cases) {
    std::u16string name = c.name;
    ShortenKeepingExtension(name.size() * 2, name.data(), c.fits * 2);
    EXPECT_EQ(name.substr(0, c.fits), c.expected);
  }
}

TEST_F(WindowsNamesTest, NameHashFoldsLittleEndianWords) {
  const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(NameHash(bytes, 2, 1), 0x839AFD1Cu ^ 0x61620000u);
  EXPECT_EQ(NameHash(bytes, 2, 0), 0x839AFD1Cu + 0x61620000u);
  EXPECT_EQ(NameHash(bytes, 4, 1), 0x839AFD1Cu ^ 0x64636261u);
  EXPECT_EQ(NameHash(bytes, 6, 0), 0x839AFD1Cu + 0x64636261u + 0x65660000u);
  EXPECT_EQ(NameHash(bytes, 0, 1), 0x839AFD1Cu);
}

TEST_F(WindowsNamesTest, ModesAndClosedState) {
  SetBinary("ResourceMode", {3});
  Reload();
  QueryNameModesRequest modes;
  NameServiceRequest(&modes);
  EXPECT_EQ(modes.resourceMode, 3);
  EXPECT_EQ(modes.extensionRelationMode, 2);

  NameLayerShutdown();
  ToWindowsNameRequest request;
  NameServiceRequest(&request);
  EXPECT_EQ(request.status, STATUS_ACCESS_DENIED);
  request.control = NAME_CONTROL_RAISE;
  EXPECT_THROW(NameServiceRequest(&request), StatusException);
  NameServiceRequest(&modes);
  EXPECT_EQ(modes.status, STATUS_ACCESS_DENIED);
}

}  // namespace
