#include "common/StoredForm.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/AppList.h"
#include "common/WorkFiles.h"
#include "platform/CodePage.h"

namespace vesk::common {
namespace fs = std::filesystem;

namespace {

// The first three bytes of a file; missing ones read as -1 so that they match nothing.
std::array<int, 3> firstBytes(const std::string& path) {
  std::array<int, 3> head{-1, -1, -1};
  std::ifstream in(path, std::ios::binary);
  for (int& b : head) {
    int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    b = c;
  }
  return head;
}

// path replaced by its bytes inverted, through the intermediate copy `via`.
bool invertThrough(const std::string& path, const std::string& via, std::string* error) {
  ReplaceOptions invert;
  invert.invert = true;
  return copyReplacing(path, via, invert, error) && copyReplacing(via, path, {}, error);
}

}  // namespace

bool DecodeConfigFile(const std::string& path, const std::string& tempDir, std::string* error) {
  const std::string tmp = (fs::path(tempDir) / "tmp.jie").string();
  auto head = firstBytes(path);
  bool scrambled = head[0] == 0xA4 || (head[0] == 0x00 && head[2] == 0xA4);
  bool decoded = scrambled && invertThrough(path, tmp, error);
  std::error_code ec;
  fs::remove(tmp, ec);  // one that stays is replaced by the next decode before it is read
  return decoded;
}

bool EncodeConfigFile(const std::string& path, const std::string& tempDir, const platform::CodePage& codePage,
                      std::string* error) {
  if (firstBytes(path)[0] == '[') {
    // Plain ANSI: the stored form is always UTF-16LE with byte-order mark.
    bool ok = false;
    std::vector<std::string> lines = readTextLines(path, codePage, &ok);
    if (!ok) {
      if (error != nullptr) *error = path + ": cannot be read";
      return false;
    }
    std::string text = "\xFF\xFE";
    for (const std::string& line : lines) text += platform::utf8ToUtf16le(line + "\r\n");
    if (!writeReplacing(path, text, {}, error)) return false;
  }
  auto head = firstBytes(path);
  if (head[0] != 0xFF || head[2] != '[') return false;
  // The intermediate copy stays, as it always has.
  return invertThrough(path, (fs::path(tempDir) / "tmp.dat").string(), error);
}

}  // namespace vesk::common
