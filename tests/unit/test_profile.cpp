// Profile (INI) engine and the code page conversions beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/ProfileFile.h"
#include "common/WorkFiles.h"
#include "os/linux/LinuxFiles.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using common::ProfileEncoding;
using common::ProfileFile;
using common::ProfileOptions;
using test::cp936;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The file services' sync, recording what it was asked to sync.
struct SyncLog : platform::LinuxFiles {
  // Paths in the order sync was called for them; the durability check expects the temporary file
  // first and the directory second.
  std::vector<std::string> synced;
  // The path is recorded before delegating, so it is logged even when the real sync fails, and the
  // result is whatever LinuxFiles::sync returns.
  bool sync(const std::string& path) override {
    synced.push_back(path);
    return LinuxFiles::sync(path);
  }
};

// The three on-disk forms that every read and write case is repeated over.
enum class Enc { Ansi, Utf16le, Utf8Bom };

// Used only to label failure messages; the final return is reached only for a value outside the
// enum.
std::string encName(Enc e) {
  switch (e) {
    case Enc::Ansi:
      return "ANSI";
    case Enc::Utf16le:
      return "UTF-16LE";
    case Enc::Utf8Bom:
      return "UTF-8";
  }
  return "?";
}

// The bytes a file in the given encoding holds for a UTF-8 text (line ends included).
std::string encodeAs(Enc e, const std::string& text) {
  switch (e) {
    case Enc::Ansi:
      // ANSI files carry no byte-order mark, so their bytes are just the code page 936 conversion
      // of the text, and characters the code page lacks become '?'.
      return cp936().toAnsi(text);
    case Enc::Utf16le:
      // UTF-16LE files start with the FF FE byte-order mark, and line ends are converted with the
      // text, so each CR LF becomes four bytes.
      return "\xFF\xFE" + platform::utf8ToUtf16le(text);
    case Enc::Utf8Bom:
      // The text is already UTF-8, so only the three-byte BOM is prefixed; the reader reports such
      // a file as Ansi with hasUtf8Bom set.
      return "\xEF\xBB\xBF" + text;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Code page

TEST(CodePage, AnsiConversionsOfCodePage936) {
  struct Case {
    const char* utf8;
    const char* ansi;
  };
  // Characters outside the code page, bytes that are not UTF-8 and a truncated sequence each turn
  // into one '?' rather than making the conversion fail.
  const Case toAnsi[] = {
      {"plain", "plain"}, {"中文加速", "\xD6\xD0\xCE\xC4\xBC\xD3\xCB\xD9"},
      {"€", "\x80"},      {"a😀b", "a?b"},  // outside the code page
      {"x\xFFy", "x?y"},                   // not UTF-8 at all
      {"\xE4\xB8", "?"},                   // cut-off sequence
  };
  for (const auto& c : toAnsi) EXPECT_EQ(cp936().toAnsi(c.utf8), c.ansi) << c.utf8;

  // Undecodable ANSI bytes come back as the UTF-8 replacement character, except that a byte which
  // fails as a trail byte is kept as itself, like the blank in the last case.
  const Case fromAnsi[] = {
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"\xC2\x80", "\x81\x30\x81\x30"},  // four-byte GB18030 sequence
      {"a\xEF\xBF\xBD"
       "b",
       "a\xFF"
       "b"},
      {"\xEF\xBF\xBD", "\xD6"},      // lead byte without its trail
      {"\xEF\xBF\xBD x", "\x81 x"},  // an invalid trail byte stays itself
  };
  for (const auto& c : fromAnsi) EXPECT_EQ(cp936().fromAnsi(c.ansi), c.utf8) << c.ansi;
  // narrow goes to ANSI and back, so anything the code page cannot hold ends up as '?' in the
  // UTF-8 result.
  EXPECT_EQ(cp936().narrow("用户😀"), "用户?");
}

// Eight threads each convert both ways 2000 times, and any result that differs from the
// single-threaded one is counted, so shared conversion state would show up here.
TEST(CodePage, ConvertsConcurrentlyFromManyThreads) {
  const std::string text = "服务器 Server 香港 01";
  const std::string ansi = cp936().toAnsi(text);
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (cp936().toAnsi(text) != ansi || cp936().fromAnsi(ansi) != text)
          ++failures[static_cast<std::size_t>(t)];
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CodePage, Utf16leWithSurrogatePairs) {
  struct Case {
    std::string utf8;
    std::string utf16;
  };
  const Case both[] = {
      {"A", std::string("A\0", 2)},
      {"中", "\x2D\x4E"},
      {"😀", std::string("\x3D\xD8\x00\xDE", 4)},
      {"a😀中", std::string("a\0\x3D\xD8\x00\xDE\x2D\x4E", 8)},
  };
  // Every case must round-trip: encoding and then decoding returns the original bytes.
  for (const auto& c : both) {
    EXPECT_EQ(platform::utf8ToUtf16le(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16leToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Broken input decodes to U+FFFD instead of failing.
  EXPECT_EQ(platform::utf16leToUtf8(std::string("\x3D\xD8"
                                                "A\0",
                                                4)),
            "\xEF\xBF\xBD"
            "A");                                                                  // lone high
  EXPECT_EQ(platform::utf16leToUtf8(std::string("\x00\xDE", 2)), "\xEF\xBF\xBD");  // lone low
  EXPECT_EQ(platform::utf16leToUtf8(std::string("A\0B", 3)), "A\xEF\xBF\xBD");     // odd byte
  // Invalid UTF-8 going the other way also becomes the replacement character, written as its two
  // little-endian bytes.
  EXPECT_EQ(platform::utf8ToUtf16le("\xFF"), "\xFD\xFF");
}

TEST(CodePage, Latin1AndUtf8Validity) {
  // Latin-1 maps each byte to the code point of the same value, so bytes above 0x7F become
  // two-byte UTF-8 sequences.
  EXPECT_EQ(platform::latin1ToUtf8("caf\xE9 \xFF"), "café ÿ");
  struct Case {
    const char* bytes;
    bool valid;
  };
  // The encoded replacement character is itself valid; the invalid cases cover UTF-8's rules on
  // shortest form, surrogates, the highest code point and truncation.
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"中文😀", true},
      {"\xEF\xBF\xBD", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE4\xB8", false},          // cut off
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(ProfileRead, PrivateProfileSemanticsInEveryEncoding) {
  // The text mixes CR LF, lone LF and lone CR line ends, a key before any section, a key repeated
  // in other letter case, a section repeated in other case, and no final line end, so every
  // encoding meets the same quirks.
  const std::string text =
      "orphan=before any section\r\n"
      "[ZoraDad]\r\n"
      "LoginServerCount = 3 \r\n"
      "loginservercount=9\r\n"
      "  WebUrl\t=  http://a/b?x=1  \n"
      ";Commented=yes\r"
      "NoValue\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Mismatched=\"x'\r\n"
      "Lone=\"\r\n"
      "Empty=\r\n"
      "[用户]\r\n"
      "名字=张三\r\n"
      "[zoradad]\r\n"
      "WebUrl=second section ignored\r\n"
      "OnlyHere=1";
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"zoradad", "LOGINSERVERCOUNT", "3"},     // letter case; first occurrence wins
      {"ZORADAD", "weburl", "http://a/b?x=1"},  // blanks trimmed, '=' inside the value
      {"zoradad", "Commented", "<def>"},        // comment line
      {"zoradad", "NoValue", "<def>"},          // a line without '='
      {"zoradad", "Quoted", "  spaced  "},      // quotes stripped, inner blanks kept
      {"zoradad", "Single", "x"},
      {"zoradad", "Mismatched", "\"x'"},
      {"zoradad", "Lone", "\""},
      {"zoradad", "Empty", ""},          // present but empty: not the default
      {"zoradad", "OnlyHere", "<def>"},  // only in the repeated section
      {"zoradad", "Missing", "<def>"},
      {"missing", "WebUrl", "<def>"},
      {"", "orphan", "<def>"},
      {"用户", "名字", "张三"},
  };
  // The same text in each encoding must read identically; only encoding() and hasUtf8Bom() tell
  // them apart.
  for (Enc e : {Enc::Ansi, Enc::Utf16le, Enc::Utf8Bom}) {
    TempDir dir;
    writeFile(dir.file("f.ini"), encodeAs(e, text));
    ProfileFile f(dir.file("f.ini"), cp936());
    for (const auto& c : cases)
      EXPECT_EQ(f.readString(c.section, c.key, "<def>"), c.expected)
          << encName(e) << " [" << c.section << "] " << c.key;
    // A UTF-8 file with a BOM still reports Ansi; the BOM is tracked separately by hasUtf8Bom.
    EXPECT_EQ(f.encoding(), e == Enc::Utf16le ? ProfileEncoding::Utf16le : ProfileEncoding::Ansi);
    EXPECT_EQ(f.hasUtf8Bom(), e == Enc::Utf8Bom);
    // A name keeps the spelling of its first occurrence, and the repeated [zoradad] adds no second
    // name.
    EXPECT_EQ(f.sectionNames(), (std::vector<std::string>{"ZoraDad", "用户"})) << encName(e);
    // Keys come once each, in file order, from the first matching section only; a line without '='
    // counts as a key and a comment line does not.
    EXPECT_EQ(f.readSectionKeys("zoradad"),
              (std::vector<std::string>{"LoginServerCount", "WebUrl", "NoValue", "Quoted", "Single",
                                        "Mismatched", "Lone", "Empty"}))
        << encName(e);
    // Lines keep quotes and duplicate keys but lose the blanks around key and value; the comment
    // line is dropped.
    EXPECT_EQ(f.readSectionLines("ZORADAD"),
              (std::vector<std::string>{"LoginServerCount=3", "loginservercount=9", "WebUrl=http://a/b?x=1",
                                        "NoValue", "Quoted=\"  spaced  \"", "Single='x'", "Mismatched=\"x'",
                                        "Lone=\"", "Empty="}))
        << encName(e);
    // A key with no '=' exists even though readString gives the default for it.
    EXPECT_TRUE(f.keyExists("zoradad", "novalue"));
    EXPECT_FALSE(f.keyExists("zoradad", "commented"));
  }
}

TEST(ProfileRead, IntegersAndBooleans) {
  struct Case {
    const char* value;
    std::int64_t integer;  // with default 7
    bool boolean;          // with default false
  };
  // In these cases a value must be a whole signed decimal that fits in 64 bits after trimming and
  // quote stripping, otherwise the default comes back; readBool is true exactly when the value
  // parses as a nonzero integer.
  const Case cases[] = {
      {"42", 42, true},
      {" -3 ", -3, true},
      {"+5", 5, true},
      {"0", 0, false},
      {"\"12\"", 12, true},
      {"5x", 7, false},
      {"abc", 7, false},
      {"", 7, false},
      {"+-1", 7, false},
      {"1.5", 7, false},
      {"99999999999999999999", 7, false},
      {"-9223372036854775808", INT64_MIN, true},
  };
  TempDir dir;
  std::string text = "[s]\r\n";
  // One key per case, named k0, k1 and so on, all in section s.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    text += "k" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  writeFile(dir.file("f.ini"), text);
  ProfileFile f(dir.file("f.ini"), cp936());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(f.readInteger("s", key, 7), cases[i].integer) << cases[i].value;
    EXPECT_EQ(f.readBool("s", key, false), cases[i].boolean) << cases[i].value;
  }
  EXPECT_EQ(f.readInteger("s", "missing", -1), -1);
  EXPECT_TRUE(f.readBool("s", "missing", true));
}

// Nothing is cached across changes on disk: each read sees the file as it is now, whether it was
// just created, rewritten by another ProfileFile or removed.
TEST(ProfileRead, MissingFileReadsAsDefaultsAndChangesOnDiskAreSeen) {
  TempDir dir;
  const std::string path = dir.file("f.ini");
  // A reader may be built on a path that does not exist yet; it reads as empty.
  ProfileFile f(path, cp936());
  EXPECT_EQ(f.readString("s", "k", "def"), "def");
  EXPECT_TRUE(f.sectionNames().empty());

  writeFile(path, "[s]\r\nk=1\r\n");
  EXPECT_EQ(f.readString("s", "k", "def"), "1");
  ProfileFile other(path, cp936());
  ASSERT_TRUE(other.writeString("s", "k", "22"));
  EXPECT_EQ(f.readString("s", "k", "def"), "22");
  fs::remove(path);
  EXPECT_EQ(f.readString("s", "k", "def"), "def");
}

// ---------------------------------------------------------------------------------------------
// Writing

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

TEST(ProfileWrite, EditsOnlyTheLinesItMustInEveryEncoding) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<Write> writes;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"existing key in place, spelling and every other byte kept",
       "; 配置\r\n[ZoraDad]\r\n  WebUrl = \"old\" \r\nLoginUrl=x\n\n[Other]\rWebUrl=keep",
       {{"zoradad", "WEBURL", "新地址"}},
       "; 配置\r\n[ZoraDad]\r\nWebUrl=新地址\r\nLoginUrl=x\n\n[Other]\rWebUrl=keep"},
      {"first of repeated keys and sections",
       "[a]\r\nK=1\r\nk=2\r\n[A]\r\nk=3\r\n",
       {{"A", "k", "9"}},
       "[a]\r\nK=9\r\nk=2\r\n[A]\r\nk=3\r\n"},
      {"new key after the last non-blank line of its section",
       "[a]\r\nk=1\r\n; end of a\r\n\r\n\r\n[b]\r\nz=2\r\n",
       {{"a", "n", "2"}, {"a", "m", "3"}},
       "[a]\r\nk=1\r\n; end of a\r\nn=2\r\nm=3\r\n\r\n\r\n[b]\r\nz=2\r\n"},
      {"new section at the end of an unterminated file",
       "[a]\r\nk=1",
       {{"服务器", "名", "值"}},
       "[a]\r\nk=1\r\n[服务器]\r\n名=值\r\n"},
      {"new lines follow the file's own line ends",
       "[a]\nk=1\n",
       {{"a", "n", "2"}, {"b", "m", "3"}},
       "[a]\nk=1\nn=2\n[b]\nm=3\n"},
      {"line breaks cannot add lines or sections",
       "[a]\r\n",
       {{"a", "k", "x\r\n[evil]\r\nk2=y"}, {"a\nb", "k\r", "v"}},
       "[a]\r\nk=x  [evil]  k2=y\r\n[a b]\r\nk=v\r\n"},
      {"a key without value gets one", "[a]\r\nflag\r\n", {{"a", "FLAG", "1"}}, "[a]\r\nflag=1\r\n"},
  };
  // Each case gets a fresh directory and reader in each encoding, and the expected bytes are the
  // after text in that same encoding, so a write keeps the file's encoding and BOM.
  for (Enc e : {Enc::Ansi, Enc::Utf16le, Enc::Utf8Bom}) {
    for (const auto& c : cases) {
      TempDir dir;
      const std::string path = dir.file("f.ini");
      writeFile(path, encodeAs(e, c.before));
      ProfileFile f(path, cp936());
      for (const auto& w : c.writes) EXPECT_TRUE(f.writeString(w.section, w.key, w.value)) << c.what;
      EXPECT_EQ(readFile(path), encodeAs(e, c.after)) << encName(e) << ": " << c.what;
      // What was written reads back through a fresh reader.
      ProfileFile again(path, cp936());
      for (const auto& w : c.writes) {
        // Each CR and LF in a name or value becomes a blank, so CR LF turns into two blanks and
        // the blank left at the end of key k\r is trimmed away; such values cannot read back
        // unchanged and are skipped.
        if (std::string(w.value).find('\n') == std::string::npos) {
          EXPECT_EQ(again.readString(w.section, w.key, "<def>"), w.value) << c.what;
        }
      }
    }
  }
}

TEST(ProfileWrite, TheValueAlreadyHeldLeavesTheFileUntouched) {
  struct Case {
    const char* name;
    std::string before;
    std::string value;  // written to [Sec] key
    std::string after;  // empty: untouched
  };
  // The file is left alone when the stored value, after trimming and quote stripping, equals the
  // new value after trimming; a bare key without '=' differs from an empty value and is rewritten.
  const Case cases[] = {
      {"blanks around the value", "[Sec]\r\nkey = 1 \r\n", "1", ""},
      {"in quotes", "[Sec]\r\nKey=\"1\"\r\n", "1", ""},
      {"written with blanks", "[Sec]\r\nkey=1\r\n", " 1 ", ""},
      {"another value", "[Sec]\r\nkey = 1 \r\n", "2", "[Sec]\r\nkey=2\r\n"},
      {"a key without a value", "[Sec]\r\nkey\r\n", "", "[Sec]\r\nkey=\r\n"},
  };
  for (Enc e : {Enc::Ansi, Enc::Utf16le, Enc::Utf8Bom}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(encName(e) + ": " + c.name);
      TempDir dir;
      const std::string path = dir.file("f.ini");
      writeFile(path, encodeAs(e, c.before));
      ProfileFile f(path, cp936());
      EXPECT_TRUE(f.writeString("sec", "key", c.value));
      EXPECT_EQ(readFile(path), encodeAs(e, c.after.empty() ? c.before : c.after));
    }
  }
}

TEST(ProfileWrite, AnOddLengthUtf16FileKeepsLaterWritesOnWholeCharacters) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"a new key", "s", "b", "2"},
      {"the key of the cut line", "s", "a", "5"},
      {"a new section", "新", "k", "值"},
  };
  // "[s]\r\na=" and the first half of a "1".
  const std::string before(
      "\xFF\xFE[\0s\0]\0\r\0\n\0a\0=\0"
      "1",
      17);
  // The 17-byte file ends in half a UTF-16 unit; each write must keep that stray byte last and the
  // length odd, while placing new text on whole two-byte units so that it still decodes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("f.ini");
    writeFile(path, before);
    ProfileFile f(path, cp936());
    ASSERT_TRUE(f.writeString(c.section, c.key, c.value));
    ProfileFile again(path, cp936());
    EXPECT_EQ(again.readString(c.section, c.key, "<def>"), c.value);
    EXPECT_EQ(again.sectionNames().front(), "s");
    const std::string after = readFile(path);
    EXPECT_EQ(after.size() % 2, 1u);
    EXPECT_EQ(after.back(), '1');  // the half character stays the last byte
  }
}

// With no file to take a format from, the new file is written in ANSI with CR LF line ends.
TEST(ProfileWrite, NewFileIsAnsiWithCrLf) {
  TempDir dir;
  const std::string path = dir.file("new.ini");
  ProfileFile f(path, cp936());
  ASSERT_TRUE(f.writeString("用户", "名字", "张三"));
  ASSERT_TRUE(f.writeInteger("用户", "次数", -12));
  EXPECT_EQ(readFile(path), cp936().toAnsi("[用户]\r\n名字=张三\r\n次数=-12\r\n"));
  EXPECT_EQ(f.encoding(), ProfileEncoding::Ansi);
}

TEST(ProfileWrite, RefusesNamesThatWouldReadBackAsSomethingElse) {
  TempDir dir;
  const std::string path = dir.file("f.ini");
  const std::string before = "[a]\r\nk=1\r\n";
  writeFile(path, before);
  ProfileFile f(path, cp936());
  // Refused: keys containing '=', keys that look like a header or comment, keys that are empty
  // after trimming, and sections that are empty, contain ']' or are only a line break; each would
  // read back as something else, and a refused write leaves the file unchanged.
  const Write refused[] = {
      {"a", "x=y", "1"},  {"a", "[b]", "1"}, {"a", ";c", "1"},  {"a", "", "1"},
      {"a", " \t ", "1"}, {"", "k", "1"},    {"a]b", "k", "1"}, {"\r\n", "k", "1"},
  };
  for (const auto& w : refused)
    EXPECT_FALSE(f.writeString(w.section, w.key, w.value)) << w.section << "/" << w.key;
  EXPECT_EQ(readFile(path), before);
  // writeString creates no directories; it reports failure when the parent directory does not
  // exist.
  EXPECT_FALSE(ProfileFile(dir.file("no/such/dir.ini"), cp936()).writeString("a", "k", "v"));
}

TEST(ProfileWrite, DeleteKeyUncoversALaterDuplicate) {
  TempDir dir;
  const std::string path = dir.file("f.ini");
  writeFile(path, "[a]\r\nk=1\r\nx=0\r\nK=2\r\n");
  ProfileFile f(path, cp936());
  // Only the first matching line is removed, matched without regard to letter case, so the later K
  // becomes the one that is read.
  EXPECT_TRUE(f.deleteKey("A", "K"));
  EXPECT_EQ(readFile(path), "[a]\r\nx=0\r\nK=2\r\n");
  EXPECT_EQ(f.readString("a", "k", ""), "2");
  // Deleting an absent key or section counts as success and leaves the file byte for byte the
  // same.
  EXPECT_TRUE(f.deleteKey("a", "missing"));
  EXPECT_TRUE(f.deleteKey("missing", "k"));
  EXPECT_EQ(readFile(path), "[a]\r\nx=0\r\nK=2\r\n");
}

TEST(ProfileWrite, ReplacesAtomicallyKeepingOrRestrictingPermissions) {
  TempDir dir;
  const std::string kept = dir.file("kept.ini");
  writeFile(kept, "[a]\r\nk=1\r\n");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  // Without ownerOnly, the replacement file takes over the old file's permission bits.
  ASSERT_TRUE(ProfileFile(kept, cp936()).writeString("a", "k", "2"));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const std::string secret = dir.file("secret.ini");
  writeFile(secret, "[a]\r\nk=1\r\n");
  // Starting from every permission bit shows that ownerOnly clears group and other access rather
  // than merely keeping it.
  fs::permissions(secret, fs::perms::all, fs::perm_options::replace);
  SyncLog files;
  // syncThrough sends the sync calls to SyncLog, so their order can be checked.
  ProfileFile f(secret, cp936(), ProfileOptions{.ownerOnly = true, .syncThrough = &files});
  ASSERT_TRUE(f.writeString("a", "password", "p"));
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // Durable: the new file reached the disk before its rename, the directory's entry after it.
  ASSERT_EQ(files.synced.size(), 2u);
  // isLeftoverTemporary recognises the temporary file by its name alone.
  EXPECT_TRUE(common::isLeftoverTemporary(fs::path(files.synced[0]).filename().string())) << files.synced[0];
  EXPECT_EQ(fs::path(files.synced[1]), dir.path());

  // No temporary file is left beside the targets.
  std::vector<std::string> names;
  // The listing must hold only the two target names.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.ini", "secret.ini"}));
}

TEST(ProfileWrite, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string target = dir.file("theirs");
  const std::string link = dir.file("veskuif.dat");
  writeFile(target, "[a]\r\nk=1\r\n");
  // The name is a symlink to someone else's file; with ownerOnly the write replaces the link with
  // a regular file that holds the target's old content plus the new key, and the target stays as
  // it was.
  fs::create_symlink(target, link);
  SyncLog files;
  ProfileFile f(link, cp936(), ProfileOptions{.ownerOnly = true, .syncThrough = &files});
  ASSERT_TRUE(f.writeString("userinfo", "password", "secret"));
  EXPECT_EQ(readFile(target), "[a]\r\nk=1\r\n");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(readFile(link), "[a]\r\nk=1\r\n[userinfo]\r\npassword=secret\r\n");
}

TEST(ProfileWrite, BatchWritesOnceWithTheSameBytesAsWriteThrough) {
  // For each server, fill writes one key into each of the eight sections, so the first server
  // creates the sections and later servers append to them.
  auto fill = [](ProfileFile& f, int servers) {
    static const char* fields[] = {"NASLIST", "NASINFO",  "NASFZ",  "NASallow",
                                   "NASPORT", "NASPROTO", "NASVIP", "NASAREA"};
    for (int i = 0; i < servers; ++i)
      for (const char* field : fields)
        ASSERT_TRUE(f.writeString(field, "服务器" + std::to_string(i),
                                  std::string(field) + "值" + std::to_string(i)));
  };
  TempDir dir;
  const std::string direct = dir.file("direct.ini");
  const std::string batched = dir.file("batched.ini");
  writeFile(direct, "; store\r\n");
  writeFile(batched, "; store\r\n");
  {
    // The scope ends this reader before the batch starts; its 320 writes (40 servers times 8
    // fields) each go to disk on their own.
    ProfileFile f(direct, cp936());
    fill(f, 40);
  }
  ProfileFile f(batched, cp936());
  // Between beginBatch and endBatch, writes are held in memory and reads already see them.
  f.beginBatch();
  fill(f, 40);
  EXPECT_EQ(readFile(batched), "; store\r\n");  // nothing on disk before the end
  EXPECT_EQ(f.readString("NASAREA", "服务器39", ""), "NASAREA值39");
  ASSERT_TRUE(f.endBatch());
  // Batching must not change the output: the file has the same bytes as after 320 separate writes.
  EXPECT_EQ(readFile(batched), readFile(direct));

  // A whole server store in one batch: every read and write is a hash lookup, one file write.
  const std::string big = dir.file("big.ini");
  ProfileFile store(big, cp936());
  store.beginBatch();
  fill(store, 2000);
  // A batch on a path that does not exist creates nothing until endBatch, even after 16000 writes.
  EXPECT_FALSE(fs::exists(big));
  ASSERT_TRUE(store.endBatch());
  ProfileFile reader(big, cp936());
  // readSectionLines returns one line per key, so there are 2000 lines here.
  EXPECT_EQ(reader.readSectionLines("naslist").size(), 2000u);
  EXPECT_EQ(reader.readString("nasvip", "服务器1999", ""), "NASVIP值1999");
}

}  // namespace
}  // namespace vesk
