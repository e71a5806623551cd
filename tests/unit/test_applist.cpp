// The shared accelerated-program table "tmp.ruv" and the line reader of its source file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/AppList.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

using common::AppListTable;
using common::kAppListSize;
using test::cp936;
using test::TempDir;
using test::writeFile;

// Sections are heap buffers shared by name, so two tables on one kernel see the same memory, as
// two processes mapping the same section would.
class HeapKernel : public platform::KernelObjects {
 public:
  using Buffer = std::vector<std::uint8_t>;
  platform::NamedMutexResult createNamedMutex(const std::string&) override { return {}; }
  std::unique_ptr<platform::SharedSectionView> openOrCreateSection(const std::string& name,
                                                                   std::size_t size) override {
    // With `fail` set every open returns null, as the no-section test needs.
    if (fail) return nullptr;
    auto& buffer = sections[name];
    // The first open of a name allocates a zero-filled buffer of the asked size; later opens reuse
    // it whatever its size, which lets a test plant a smaller section beforehand.
    if (!buffer) buffer = std::make_shared<Buffer>(size, 0);
    // The view shares ownership, so the buffer outlives every table that opened it.
    return std::make_unique<View>(buffer);
  }
  std::map<std::string, std::shared_ptr<Buffer>> sections;
  bool fail = false;

 private:
  class View : public platform::SharedSectionView {
   public:
    explicit View(std::shared_ptr<Buffer> b) : buffer_(std::move(b)) {}
    std::uint8_t* data() override { return buffer_->data(); }
    std::size_t size() const override { return buffer_->size(); }

   private:
    std::shared_ptr<Buffer> buffer_;
  };
};

std::string uniqueSection() {
  return "vesk-test-" + std::to_string(std::random_device{}());
}

void setCount(HeapKernel::Buffer& b, std::int32_t n) {
  auto v = static_cast<std::uint32_t>(n);
  // Writes `n` little-endian into bytes 12 to 15, where the table keeps its count: -1 becomes FF
  // FF FF FF, 3 becomes 03 00 00 00.
  for (int i = 0; i < 4; ++i) b[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct TableFixture : ::testing::Test {
  HeapKernel kernel;
  std::string name = uniqueSection();
  AppListTable table{kernel, cp936(), name};
  TempDir dir;
  // at() throws for a name never opened; SetUp opens the section before any test body.
  HeapKernel::Buffer& memory() { return *kernel.sections.at(name); }
  void SetUp() override {
    ASSERT_TRUE(table.OpenAppListMapping());
    ASSERT_EQ(memory().size(), kAppListSize);
  }
};

using AppListTableTest = TableFixture;

TEST_F(AppListTableTest, KeepsOneLowerCaseAnsiEntryPerName) {
  writeFile(dir.file("ProxyAppList.cfg"),
            cp936().toAnsi("Notepad.EXE\r\nnotepad.exe\nQQ.exe\r迅雷.EXE\r\nqq.exe"));
  table.loadFile(dir.file("ProxyAppList.cfg"));
  EXPECT_EQ(table.names(), (std::vector<std::string>{"notepad.exe", "qq.exe", "迅雷.exe"}));
  EXPECT_EQ(table.count(), 3);
  // Slots hold NUL-terminated code-page text at 16 + i * 256.
  const char* slot2 = reinterpret_cast<const char*>(memory().data() + 16 + 2 * 256);
  EXPECT_STREQ(slot2, cp936().toAnsi("迅雷.exe").c_str());
  EXPECT_EQ(std::vector<std::uint8_t>(memory().begin() + 12, memory().begin() + 16),
            (std::vector<std::uint8_t>{3, 0, 0, 0}));
}

TEST_F(AppListTableTest, AnEmptyLineTakesItsSlotOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  };
  // Empty lines are stored once, like any duplicate, and a name of blanks is not trimmed.
  const Case cases[] = {
      {"between names", "a.exe\r\n\r\nb.exe\r\n", {"a.exe", "", "b.exe"}},
      {"repeated, like any name", "\n\na.exe\r\r\n\n", {"", "a.exe"}},
      {"blanks are a name of their own", " \r\n\r\n", {" ", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    table.reset();
    writeFile(dir.file("list.cfg"), c.text);
    table.loadFile(dir.file("list.cfg"));
    EXPECT_EQ(table.names(), c.names);
    EXPECT_EQ(table.count(), static_cast<std::int32_t>(c.names.size()));
  }
}

TEST_F(AppListTableTest, TakesAtMostTwoHundredNamesFromTheFile) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "App" + std::to_string(i) + ".exe\r\n";
  writeFile(dir.file("list.cfg"), text);
  table.loadFile(dir.file("list.cfg"));
  auto names = table.names();
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(names.front(), "app0.exe");
  EXPECT_EQ(names.back(), "app199.exe");
  // Only the file is limited to 200: the last slot is still free for one more name.
  table.AddProxyApp("extra.exe");
  // The table holds one slot beyond the file's 200; with it taken, this second name is refused and
  // the count stays at 201.
  table.AddProxyApp("one-too-many.exe");
  EXPECT_EQ(table.count(), 201);
  EXPECT_EQ(table.names().back(), "extra.exe");
}

TEST_F(AppListTableTest, ResetEmptiesATableLeftByAnEarlierRun) {
  table.AddProxyApp("old.exe");
  table.AddProxyApp("stale.exe");
  // Pokes a header byte outside the count to check that reset clears the whole header, not only
  // the count.
  memory()[4] = 7;
  AppListTable next(kernel, cp936(), name);  // a second run while the section lived on
  ASSERT_TRUE(next.OpenAppListMapping());
  next.reset();
  EXPECT_EQ(next.count(), 0);
  EXPECT_EQ(memory()[4], 0);
  writeFile(dir.file("list.cfg"), "new.exe\r\nold.exe\r\n");
  next.loadFile(dir.file("list.cfg"));
  EXPECT_EQ(next.names(), (std::vector<std::string>{"new.exe", "old.exe"}));
}

TEST_F(AppListTableTest, NeverWritesOutsideASlotOrTheTable) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Length counts in code-page bytes, and a slot needs room for the NUL.
  struct Case {
    std::string name;
    bool stored;
  };
  // "中" is two bytes in the code page: 127 of them take 254 bytes and fit with the NUL, 128 take
  // 256 and do not; plain ASCII fits up to 255.
  const Case cases[] = {
      {"", true},  // an empty name is a name: it fits
      {std::string(256, 'b'), false},
      {repeat("中", 128), false},  // 256 bytes in the code page
      {std::string(255, 'a'), true},
      {repeat("中", 127), true},  // 381 bytes of UTF-8, 254 in the code page
  };
  for (const auto& c : cases) {
    table.reset();
    table.AddProxyApp(c.name);
    EXPECT_EQ(table.names(), c.stored ? std::vector<std::string>{c.name} : std::vector<std::string>{})
        << c.name.size();
  }

  // Counts below zero or above 200 leave the whole section byte for byte unchanged when a name is
  // added.
  for (std::int32_t corrupt : {-1, INT32_MIN, 201, 202, 1000000}) {
    setCount(memory(), corrupt);
    const auto before = memory();
    table.AddProxyApp("any.exe");
    EXPECT_EQ(memory(), before) << corrupt;
  }
}

TEST(AppListTable, WithoutASectionEverythingIsANoOp) {
  HeapKernel kernel;
  kernel.fail = true;
  AppListTable table(kernel, cp936(), uniqueSection());
  EXPECT_FALSE(table.OpenAppListMapping());
  table.reset();
  table.AddProxyApp("a.exe");
  EXPECT_EQ(table.count(), 0);
  EXPECT_TRUE(table.names().empty());

  // A section someone made smaller than the table is not used either.
  HeapKernel small;
  const std::string name = uniqueSection();
  // The kernel hands this existing 1024-byte buffer back on open, and the table refuses it.
  small.sections[name] = std::make_shared<HeapKernel::Buffer>(1024, 0);
  AppListTable other(small, cp936(), name);
  EXPECT_FALSE(other.OpenAppListMapping());
}

TEST(AppListLines, ByteOrderMarksAndLineEnds) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> abc = {"a", "中", "c"};
  std::string be = platform::utf8ToUtf16le("a\r\n中\rc\n");
  // Swapping each byte pair of the little-endian text gives the big-endian form.
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  // A byte-order mark picks the decoding and text without one is read in the code page; a final
  // terminator adds no empty line, but a file of only "\r\n" gives one.
  const std::vector<Case> cases = {
      {"ANSI", cp936().toAnsi("a\r\n中\rc\n"), abc},
      {"UTF-8",
       "\xEF\xBB\xBF"
       "a\r\n中\rc",
       abc},
      {"UTF-16LE", "\xFF\xFE" + platform::utf8ToUtf16le("a\r\n中\rc\n"), abc},
      {"UTF-16BE", "\xFE\xFF" + be, abc},
      {"empty lines inside stay", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
      {"empty file", "", {}},
      {"one terminator", "\r\n", {""}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    writeFile(dir.file("f.txt"), c.bytes);
    bool ok = false;
    EXPECT_EQ(common::readTextLines(dir.file("f.txt"), cp936(), &ok), c.lines) << c.what;
    EXPECT_TRUE(ok) << c.what;
  }
  // Starts true so the test sees the reader set it false for a missing file.
  bool ok = true;
  EXPECT_TRUE(common::readTextLines(dir.file("missing.txt"), cp936(), &ok).empty());
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace vesk
