#include "common/StoredForm.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/AppList.h"
#include "platform/CodePage.h"

namespace vesk::common {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockSize = 65536;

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

// Writes every byte of src, inverted, to dst.
bool invertInto(const std::string& src, const fs::path& dst) {
  std::ifstream in(src, std::ios::binary);
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  std::vector<char> block(kBlockSize);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>(~block[i]);
    out.write(block.data(), static_cast<std::streamsize>(n));
  }
  out.close();
  return !in.bad() && static_cast<bool>(out);
}

bool copyOver(const fs::path& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace

bool DecodeConfigFile(const std::string& path, const std::string& tempDir) {
  const fs::path tmp = fs::path(tempDir) / "tmp.jie";
  auto head = firstBytes(path);
  bool scrambled = head[0] == 0xA4 || (head[0] == 0x00 && head[2] == 0xA4);
  bool decoded = scrambled && invertInto(path, tmp) && copyOver(tmp, path);
  std::error_code ec;
  fs::remove(tmp, ec);
  return decoded;
}

bool EncodeConfigFile(const std::string& path, const std::string& tempDir,
                      const platform::CodePage& codePage) {
  if (firstBytes(path)[0] == '[') {
    // Plain ANSI: the stored form is always UTF-16LE with byte-order mark.
    bool ok = false;
    std::vector<std::string> lines = readTextLines(path, codePage, &ok);
    if (!ok) return false;
    std::string text = "\xFF\xFE";
    for (const std::string& line : lines) text += platform::utf8ToUtf16le(line + "\r\n");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return false;
  }
  auto head = firstBytes(path);
  if (head[0] != 0xFF || head[2] != '[') return false;
  const fs::path tmp = fs::path(tempDir) / "tmp.dat";  // left behind on purpose, as it always was
  return invertInto(path, tmp) && copyOver(tmp, path);
}

}  // namespace vesk::common
