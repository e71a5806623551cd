#pragma once
// A read-only profile file held compactly: the file's text once, and per section an index of 16
// bytes per key line. Reads answer exactly as ProfileFile's do (same line splitting, encodings,
// trimming, quotes, first section and first key of a name winning), but a file of millions of
// lines (the server store of a very large answer) costs little more than its own size, where the
// editable engine keeps several strings and a hash node per line.
//
// The file is read once, at construction; later changes on disk are not seen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common {

class ProfileSnapshot {
 public:
  ProfileSnapshot(const std::string& path, const platform::CodePage& codePage);

  // As ProfileFile::readString: the first key of that name in the first section of that name,
  // trimmed and without matching quotes; def when missing or without "=".
  std::string readString(std::string_view section, std::string_view key, const std::string& def) const;
  // As ProfileFile::readSectionLines: every key line of the section in file order, "name=value"
  // (quotes kept) or the name alone.
  std::vector<std::string> readSectionLines(std::string_view section) const;

 private:
  struct Key {
    std::uint32_t hash;  // of the lower-case name
    std::size_t line;    // offset of the line in text_
  };
  struct Section {
    std::string name;                // lower case
    std::size_t begin = 0, end = 0;  // its lines in text_
    std::vector<Key> keys;           // sorted by hash, then line
  };
  const Section* find(std::string_view section) const;

  std::string text_;               // the decoded lines, each ended by "\n"
  std::vector<Section> sections_;  // each name once: the first section of a name
};

}  // namespace vesk::common
