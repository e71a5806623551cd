// The stored (scrambled) form of the configuration file, and the configuration keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Config.h"
#include "common/ProfileFile.h"
#include "common/StoredForm.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using common::Config;
using common::ProfileFile;
using test::cp936;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Flips every bit of each byte; applying it twice returns the input, which lets the tests predict
// both scrambled and decoded bytes.
std::string inverted(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Lists a configuration's effective key/value pairs, so two files can be compared by content
// rather than by bytes.
Pairs effectiveOf(const std::string& path) {
  ProfileFile f(path, cp936());
  return Config(f).effective();
}

// A plain ANSI configuration larger than one 64 KiB block of the conversions.
std::string plainConfig() {
  // Mixes CR LF, bare LF and bare CR line ends, plus a key in capitals with blanks around '=' and
  // a quoted value, so the conversion must handle each.
  std::string text =
      "[zoradad]\r\n"
      "loginservercount=2\r\n"
      "LoginServer1=http://登录一\r\n"
      "LOGINSERVER2 = \"http://two\"\n"
      "WebUrl=http://网站\r"
      "DefaultProto=OpenVPN-TCP\r\n"
      "UpdateServerCount=0\r\n"
      "FilesCount=1\r\n"
      "[File1]\r\n"
      "Filename=verudov\r\n";
  // Padding runs past 100000 bytes, forcing more than one 64 KiB block, and adds thousands of
  // keys, so padding999 exists for the check at the end.
  for (int i = 0; text.size() < 100000; ++i) text += "Padding" + std::to_string(i) + "=填充文本\r\n";
  return cp936().toAnsi(text);
}

TEST(StoredForm, EncodeThenDecodeGivesTheSameConfiguration) {
  TempDir dir;
  const std::string plain = dir.file("plain.cfg");
  const std::string stored = dir.file("verudov.cfg");
  writeFile(plain, plainConfig());
  writeFile(stored, plainConfig());

  // Encoding yields the bitwise inverse of the four bytes checked after decoding: the UTF-16 byte
  // order mark followed by the '[' of the first section.
  ASSERT_TRUE(common::EncodeConfigFile(stored, dir.str(), cp936()));
  const std::string scrambled = readFile(stored);
  EXPECT_EQ(scrambled.substr(0, 4), std::string("\x00\x01\xA4\xFF", 4));
  EXPECT_EQ(readFile(dir.file("tmp.dat")), scrambled);  // the intermediate copy stays

  ASSERT_TRUE(common::DecodeConfigFile(stored, dir.str()));
  // Decoding leaves no tmp.jie in the working directory.
  EXPECT_FALSE(fs::exists(dir.file("tmp.jie")));
  const std::string decoded = readFile(stored);
  // Decoding is plain inversion, so the result is the UTF-16 text rather than the original ANSI
  // bytes; equivalence is therefore checked through the effective configuration.
  EXPECT_EQ(decoded, inverted(scrambled));
  EXPECT_EQ(decoded.substr(0, 4), std::string("\xFF\xFE[\0", 4));
  EXPECT_EQ(effectiveOf(stored), effectiveOf(plain));
  // Section and key names match in any case: the file spells them "File1" and "Padding999".
  EXPECT_EQ(ProfileFile(stored, cp936()).readString("file1", "padding999", ""), "填充文本");
}

TEST(StoredForm, DecodesEitherScrambledForm) {
  // An inverted ANSI file starts with A4 (the inverted "["), an inverted UTF-16 one with 00 ?? A4.
  for (const std::string& plain : {cp936().toAnsi("[zoradad]\r\nWebUrl=网址\r\n"),
                                   "\xFF\xFE" + platform::utf8ToUtf16le("[zoradad]\r\nWebUrl=网址\r\n")}) {
    TempDir dir;
    writeFile(dir.file("c.cfg"), inverted(plain));
    // Both scrambled forms are recognised, and decoding restores exactly the bytes that were
    // inverted.
    EXPECT_TRUE(common::DecodeConfigFile(dir.file("c.cfg"), dir.str()));
    EXPECT_EQ(readFile(dir.file("c.cfg")), plain);
    EXPECT_EQ(ProfileFile(dir.file("c.cfg"), cp936()).readString("zoradad", "weburl", ""), "网址");
  }
}

// Every case returns false, leaves the file's bytes unchanged and leaves no tmp.jie behind;
// encoding accepts only plain text that has a section header.
TEST(StoredForm, LeavesFilesOfAnyOtherFormUnchanged) {
  struct Case {
    const char* what;
    std::string bytes;
    bool decode;  // which routine is asked
  };
  const std::vector<Case> cases = {
      {"decode plain ANSI", "[zoradad]\r\nk=v\r\n", true},
      {"decode plain UTF-16", "\xFF\xFE" + platform::utf8ToUtf16le("[a]\r\n"), true},
      {"decode empty file", "", true},
      {"decode short file", std::string("\x00\x01", 2), true},
      {"encode scrambled file", inverted("\xFF\xFE" + platform::utf8ToUtf16le("[a]\r\n")), false},
      {"encode text without a section", "key=value\r\n", false},
      {"encode UTF-16 without a section", "\xFF\xFE" + platform::utf8ToUtf16le("k=v\r\n"), false},
      {"encode empty file", "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("c.cfg"), c.bytes);
    bool result = c.decode ? common::DecodeConfigFile(dir.file("c.cfg"), dir.str())
                           : common::EncodeConfigFile(dir.file("c.cfg"), dir.str(), cp936());
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(readFile(dir.file("c.cfg")), c.bytes) << c.what;
    EXPECT_FALSE(fs::exists(dir.file("tmp.jie"))) << c.what;
  }
  TempDir dir;
  // A missing file makes both routines return false.
  EXPECT_FALSE(common::DecodeConfigFile(dir.file("missing.cfg"), dir.str()));
  EXPECT_FALSE(common::EncodeConfigFile(dir.file("missing.cfg"), dir.str(), cp936()));
}

TEST(StoredForm, EncodeOfUtf16KeepsItsBytesAndAnsiBecomesUtf16WithCrLf) {
  TempDir dir;
  // A file already in UTF-16 is inverted byte for byte, so its bare LF and missing final line end
  // remain.
  const std::string utf16 = "\xFF\xFE" + platform::utf8ToUtf16le("[a]\nk=值");  // taken as it is
  writeFile(dir.file("u.cfg"), utf16);
  ASSERT_TRUE(common::EncodeConfigFile(dir.file("u.cfg"), dir.str(), cp936()));
  EXPECT_EQ(readFile(dir.file("u.cfg")), inverted(utf16));

  // ANSI text becomes UTF-16 with a byte order mark, and every line, the last included, ends in CR
  // LF whatever ending it had.
  writeFile(dir.file("a.cfg"), cp936().toAnsi("[a]\nk=值\rx=1"));  // lines re-ended with CR LF
  ASSERT_TRUE(common::EncodeConfigFile(dir.file("a.cfg"), dir.str(), cp936()));
  EXPECT_EQ(readFile(dir.file("a.cfg")),
            inverted("\xFF\xFE" + platform::utf8ToUtf16le("[a]\r\nk=值\r\nx=1\r\n")));
}

// ---------------------------------------------------------------------------------------------

TEST(Config, DefaultsWhenKeysOrFileAreMissing) {
  TempDir dir;
  const std::string root = common::kServiceRootUrl;
  // With counts of zero and one, only UpdateServer1 appears as an indexed key, and LoginUrl keeps
  // its {LoginServer} placeholder unreplaced.
  const Pairs expected = {
      {"LoginServerCount", "0"},
      {"LoginUrl", "{LoginServer}/radiusmanager/login/LoginFrom2.php"},
      {"WebUrl", root},
      {"GonggaoUrl", root},
      {"GuanggaoUrl", root},
      {"DefaultProto", "PPTP"},
      {"UpdateServerCount", "1"},
      {"UpdateServer1", root},
      {"SoftInfoUrl", root + "/verudov.cfg"},
      {"FilesCount", "0"},
  };
  EXPECT_EQ(effectiveOf(dir.file("missing.cfg")), expected);
  // A count that is not a number falls back to its default, and keys in any other section are
  // ignored.
  writeFile(dir.file("other.cfg"), "[zoradad]\r\nFilesCount=many\r\n[x]\r\nWebUrl=elsewhere\r\n");
  EXPECT_EQ(effectiveOf(dir.file("other.cfg")), expected);
  EXPECT_EQ(common::defaultSoftInfoUrl(), root + "/verudov.cfg");
}

TEST(Config, CountsAreBounded) {
  TempDir dir;
  writeFile(dir.file("huge.cfg"),
            "[zoradad]\r\nLoginServerCount=9223372036854775807\r\nUpdateServerCount=5000000000\r\n"
            "FilesCount=123456789\r\n");
  common::ProfileFile f(dir.file("huge.cfg"), cp936());
  common::Config c(f);
  // Each count is clamped to kMaxListCount, even the largest 64-bit value.
  EXPECT_EQ(c.loginServerCount(), common::kMaxListCount);
  EXPECT_EQ(c.updateServerCount(), common::kMaxListCount);
  EXPECT_EQ(c.filesCount(), common::kMaxListCount);
  // The login and update lists are listed at the cap, while FilesCount adds no indexed entries.
  EXPECT_EQ(c.effective().size(), 9u + 2 * common::kMaxListCount);  // nine single keys
}

TEST(Config, EffectiveListsEveryKeyInTableOrder) {
  TempDir dir;
  const std::string root = common::kServiceRootUrl;
  writeFile(dir.file("c.cfg"), cp936().toAnsi("[ZORADAD]\r\n"
                                              "SOFTINFOURL={UpdateServer}/m.cfg\r\n"
                                              "updateservercount=-1\r\n"
                                              "LoginServerCount=3\r\n"
                                              "loginserver1=http://a\r\n"
                                              "LoginServer3=http://c\r\n"
                                              "GonggaoUrl=http://公告\r\n"
                                              "DefaultProto=L2TP\r\n"
                                              "FilesCount=+4\r\n"
                                              "VpnSvrListUrl=ignored\r\n"));
  // Names match in any case; the missing LoginServer2 falls back to the root address; -1 is listed
  // as written but adds no update servers; "+4" is listed as 4; VpnSvrListUrl is not a table key,
  // so it does not appear.
  const Pairs expected = {
      {"LoginServerCount", "3"},
      {"LoginServer1", "http://a"},
      {"LoginServer2", root},
      {"LoginServer3", "http://c"},
      {"LoginUrl", "{LoginServer}/radiusmanager/login/LoginFrom2.php"},
      {"WebUrl", root},
      {"GonggaoUrl", "http://公告"},
      {"GuanggaoUrl", root},
      {"DefaultProto", "L2TP"},
      {"UpdateServerCount", "-1"},
      {"SoftInfoUrl", "{UpdateServer}/m.cfg"},
      {"FilesCount", "4"},
  };
  EXPECT_EQ(effectiveOf(dir.file("c.cfg")), expected);
}

TEST(Config, ReplaceAllPlaceholders) {
  struct Case {
    const char* tmpl;
    const char* placeholder;
    const char* value;
    const char* expected;
  };
  // Every occurrence is replaced left to right, matching is case-sensitive, an inserted value is
  // never searched again, and an empty placeholder leaves the text unchanged.
  const Case cases[] = {
      {"{LoginServer}/a/{LoginServer}", "{LoginServer}", "http://s", "http://s/a/http://s"},
      {"{loginserver}/a", "{LoginServer}", "http://s", "{loginserver}/a"},  // case-sensitive
      {"http://fixed/a", "{LoginServer}", "http://s", "http://fixed/a"},
      {"{U}{U}", "{U}", "<{U}>", "<{U}><{U}>"},  // the value is not searched again
      {"{U}", "{U}", "", ""},
      {"abc", "", "x", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::replaceAll(c.tmpl, c.placeholder, c.value), c.expected) << c.tmpl;
}

}  // namespace
}  // namespace vesk
