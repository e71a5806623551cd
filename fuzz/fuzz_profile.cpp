// The profile engine: any file is read without harm; a write reads back as written and leaves
// every other key's value as it was; writing the value a key holds changes no byte.
// Input: section, key and value of the write, each ended by a 0 byte, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "common/ProfileFile.h"
#include "common/Text.h"
#include "os/linux/IconvCodePage.h"

using namespace vesk;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Printable ASCII (and line breaks): what every encoding holds, so the read-back is predictable.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    out += (c == '\r' || c == '\n') ? c : static_cast<char>(0x20 + u % 0x5F);
  }
  return out;
}

// What a value reads back as: line breaks written as blanks, blanks around it gone, one pair of
// matching quotes removed.
std::string expectedValue(std::string v) {
  for (auto& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  v = std::string(common::trimBlanks(v));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// Every key's value, by lower-case section and key (the first occurrence wins).
std::map<std::pair<std::string, std::string>, std::string> snapshot(const common::ProfileFile& f) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (const auto& s : f.sectionNames())
    for (const auto& k : f.readSectionKeys(s))
      out.emplace(std::pair{common::lowerAscii(s), common::lowerAscii(k)}, f.readString(s, k, "\x01"));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::IconvCodePage codePage;
  fuzz::Parts parts(data, size);
  const std::string section = printable(parts.next('\0'));
  const std::string key = printable(parts.next('\0'));
  const std::string value = printable(parts.next('\0'));
  const std::string_view file = parts.rest();

  const std::string path = fuzz::pathIn("profile.ini");
  fuzz::writeFile(path, file);
  common::ProfileFile f(path, codePage);
  f.encoding();
  for (const auto& s : f.sectionNames()) {
    f.readSectionLines(s);
    for (const auto& k : f.readSectionKeys(s)) {
      f.readInteger(s, k, 0);
      f.readBool(s, k, false);
      fuzz::check(f.keyExists(s, k), "a listed key exists");
    }
  }
  const auto before = snapshot(f);

  if (!f.writeString(section, key, value)) return 0;  // a refused name: nothing to check
  const std::string readBack = f.readString(section, key, "\x01");
  fuzz::check(readBack == expectedValue(value), "a written value reads back");
  // A fresh object reads the file from disk: the same.
  common::ProfileFile g(path, codePage);
  fuzz::check(g.readString(section, key, "\x01") == readBack, "the file holds what memory holds");
  auto after = snapshot(g);
  const std::string_view s = common::trimBlanks(section), k = common::trimBlanks(key);
  after.erase({common::lowerAscii(s), common::lowerAscii(k)});
  auto others = before;
  others.erase({common::lowerAscii(s), common::lowerAscii(k)});
  for (const auto& [name, v] : others) {
    auto it = after.find(name);
    fuzz::check(it != after.end() && it->second == v, "other keys keep their values");
  }

  // The same value again leaves the file as it is.
  const std::string bytes = readAll(path);
  fuzz::check(g.writeString(section, key, value), "a second write succeeds");
  fuzz::check(readAll(path) == bytes, "writing the value a key holds changes nothing");
  return 0;
}
