#include "common/ProfileSnapshot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/ProfileText.h"
#include "common/Text.h"
#include "platform/CodePage.h"

namespace vesk::common {

namespace {

using profile::LineKind;
using profile::lookupName;

std::uint32_t hashOf(std::string_view lowerName) {
  std::uint32_t h = 2166136261u;
  for (char c : lowerName) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The line of text starting at offset (without its "\n").
std::string_view lineAt(const std::string& text, std::size_t offset) {
  const std::size_t end = text.find('\n', offset);
  return std::string_view(text).substr(offset, end - offset);
}

// The file's lines decoded to UTF-8, each ended by "\n": split and decoded as the engine does.
std::string decodedLines(const std::string& bytes, const platform::CodePage& codePage) {
  const profile::Bytes b = profile::splitBytes(bytes);
  std::string text;
  text.reserve(b.body.size() + b.body.size() / 8);
  profile::forEachLine(b, [&](std::string_view raw, std::string_view) {
    if (b.encoding == profile::Encoding::Utf16le || !isAscii(raw))
      text += profile::decode(raw, b.encoding, codePage);
    else
      text += raw;  // the common case, without a copy of its own
    text += '\n';
  });
  return text;
}

}  // namespace

ProfileSnapshot::ProfileSnapshot(const std::string& path, const platform::CodePage& codePage) {
  std::error_code ec;
  std::string bytes;
  if (std::filesystem::is_regular_file(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) bytes.clear();  // unreadable: read as empty, as the engine does
  }
  text_ = decodedLines(bytes, codePage);

  Section* current = nullptr;  // null before the first section and in a repeated one
  for (std::size_t at = 0; at < text_.size();) {
    const std::size_t next = text_.find('\n', at) + 1;
    const profile::Line p = profile::classify(std::string_view(text_).substr(at, next - 1 - at));
    if (p.kind == LineKind::Section) {
      if (current != nullptr) current->end = at;
      // Only the first section of a name is seen by reads.
      current = nullptr;
      const std::string name = lowerAscii(p.name);
      if (find(name) == nullptr) {
        sections_.push_back(Section{name, next, text_.size(), {}});
        current = &sections_.back();
      }
    } else if (p.kind == LineKind::Key && current != nullptr) {
      current->keys.push_back({hashOf(lowerAscii(p.name)), at});
    }
    at = next;
  }
  for (Section& s : sections_)
    std::sort(s.keys.begin(), s.keys.end(), [](const Key& a, const Key& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.line < b.line;
    });
}

const ProfileSnapshot::Section* ProfileSnapshot::find(std::string_view section) const {
  const std::string name = lookupName(section);
  for (const Section& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

std::string ProfileSnapshot::readString(std::string_view section, std::string_view key,
                                        const std::string& def) const {
  const Section* s = find(section);
  if (s == nullptr) return def;
  const std::string name = lookupName(key);
  const std::uint32_t hash = hashOf(name);
  auto it = std::lower_bound(s->keys.begin(), s->keys.end(), hash,
                             [](const Key& k, std::uint32_t h) { return k.hash < h; });
  // Same hash in line order: the first line of that name decides.
  for (; it != s->keys.end() && it->hash == hash; ++it) {
    const profile::Line p = profile::classify(lineAt(text_, it->line));
    if (lowerAscii(p.name) == name) return p.hasValue ? profile::unquote(p.value) : def;
  }
  return def;
}

std::vector<std::string> ProfileSnapshot::readSectionLines(std::string_view section) const {
  std::vector<std::string> out;
  const Section* s = find(section);
  if (s == nullptr) return out;
  for (std::size_t at = s->begin; at < s->end;) {
    const std::string_view line = lineAt(text_, at);
    const profile::Line p = profile::classify(line);
    if (p.kind == LineKind::Key)
      out.push_back(p.hasValue ? std::string(p.name) + "=" + std::string(p.value) : std::string(p.name));
    at += line.size() + 1;
  }
  return out;
}

}  // namespace vesk::common
