// The read-only snapshot answers every read as the profile engine does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/ProfileFile.h"
#include "common/ProfileSnapshot.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

using namespace vesk;

namespace {

// Profile files of every shape the engine reads: sections repeated in other case, keys repeated,
// lines without "=", comments, blanks and quotes, every kind of line end, text outside sections.
std::string randomProfile(std::mt19937& rng) {
  auto pick = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
  std::string text;
  const int lines = static_cast<int>(rng() % 40);
  for (int i = 0; i < lines; ++i) {
    switch (rng() % 6) {
      case 0:
        text += pick({"[NASLIST]", "[naslist]", " [NASAREA] ", "[NASAREA", "[其他]", "[]"});
        break;
      case 1:
        text += pick({"; comment", "", "   ", "\t"});
        break;
      default:
        text += pick({"A", "a", " A ", "节点-01", "節點", "Tokyo", "TOKYO", "x y", "k"});
        if (rng() % 5 != 0) text += pick({"=", " = ", "=="});
        text += pick({"1", "", " v ", "\"q\"", "'q'", "\"unclosed", "美国", "a=b"});
    }
    text += pick({"\r\n", "\r\n", "\n", "\r"});
  }
  if (rng() % 3 == 0) text += "Z=last";  // an unterminated last line
  return text;
}

}  // namespace

TEST(ProfileSnapshot, ReadsAsTheEngineDoesOnRandomFiles) {
  test::TempDir dir;
  const std::string path = dir.file("p.ini");
  std::mt19937 rng(7);
  const char* sections[] = {"NASLIST", "naslist", "NASAREA", "其他", "missing", " NASLIST "};
  const char* keys[] = {"A", "a", "节点-01", "節點", "tokyo", "x y", "k", "Z", "absent", " A "};
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomProfile(rng);
    std::string bytes;
    switch (round % 3) {
      case 0:
        bytes = "\xEF\xBB\xBF" + text;
        break;
      case 1:
        bytes = test::cp936().toAnsi(text);
        break;
      default:
        bytes = "\xFF\xFE" + platform::utf8ToUtf16le(text);
        // Every other UTF-16LE file has odd length: its last byte is half a character.
        if (round % 2 == 0) bytes += "A\n\r\xE5"[round / 6 % 4];
        break;
    }
    SCOPED_TRACE(std::to_string(round) + ": " + text);
    test::writeFile(path, bytes);
    common::ProfileFile engine(path, test::cp936());
    common::ProfileSnapshot snapshot(path, test::cp936());
    for (const char* s : sections) {
      ASSERT_EQ(snapshot.readSectionLines(s), engine.readSectionLines(s)) << s;
      for (const char* k : keys)
        ASSERT_EQ(snapshot.readString(s, k, "?"), engine.readString(s, k, "?")) << s << "/" << k;
    }
  }
}

TEST(ProfileSnapshot, AMissingFileReadsEmpty) {
  common::ProfileSnapshot snapshot("/nonexistent/vesk/store", test::cp936());
  EXPECT_TRUE(snapshot.readSectionLines("NASLIST").empty());
  EXPECT_EQ(snapshot.readString("NASLIST", "a", "d"), "d");
}
