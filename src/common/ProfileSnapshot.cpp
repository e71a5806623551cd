#include "common/ProfileSnapshot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/Text.h"
#include "platform/CodePage.h"

namespace vesk::common {

namespace {

// A name as a lookup compares it: line breaks as blanks, trimmed, lower case.
std::string keyOf(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  return lowerAscii(trimBlanks(t));
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::uint32_t hashOf(std::string_view lowerName) {
  std::uint32_t h = 2166136261u;
  for (char c : lowerName) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

enum class Kind { Blank, Comment, Section, Key };

struct Parsed {
  Kind kind = Kind::Blank;
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

// One line's meaning, as the profile engine reads it.
Parsed classify(std::string_view line) {
  Parsed p;
  const std::string_view t = trimBlanks(line);
  if (t.empty()) return p;
  if (t.front() == ';') {
    p.kind = Kind::Comment;
  } else if (t.front() == '[') {
    p.kind = Kind::Section;
    const std::size_t close = t.find(']');
    p.name = trimBlanks(t.substr(1, close == std::string_view::npos ? close : close - 1));
  } else {
    p.kind = Kind::Key;
    const std::size_t eq = t.find('=');
    p.name = trimBlanks(t.substr(0, eq));
    if (eq != std::string_view::npos) {
      p.hasValue = true;
      p.value = trimBlanks(t.substr(eq + 1));
    }
  }
  return p;
}

// The line of text starting at offset (without its "\n").
std::string_view lineAt(const std::string& text, std::size_t offset) {
  const std::size_t end = text.find('\n', offset);
  return std::string_view(text).substr(offset, end - offset);
}

// The file's lines decoded to UTF-8, each ended by "\n": split and decoded as the engine does.
std::string decodedLines(const std::string& bytes, const platform::CodePage& codePage) {
  std::string_view body(bytes);
  enum class Enc { Ansi, Utf16le, Utf8 } enc = Enc::Ansi;
  if (body.size() >= 2 && body[0] == '\xFF' && body[1] == '\xFE') {
    enc = Enc::Utf16le;
    body.remove_prefix(2);
  } else if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
    enc = Enc::Utf8;
    body.remove_prefix(3);
  }
  const std::size_t unit = enc == Enc::Utf16le ? 2 : 1;
  auto at = [&](std::size_t i) -> char {
    // A UTF-16 unit is a line-end character only when its high byte is zero.
    if (unit == 2) return (i + 1 < body.size() && body[i + 1] == '\0') ? body[i] : 'x';
    return body[i];
  };
  std::string text;
  text.reserve(body.size() + body.size() / 8);
  auto add = [&](std::string_view raw) {
    if (enc == Enc::Utf16le)
      text += platform::utf16leToUtf8(raw);
    else if (enc == Enc::Utf8 || isAscii(raw))
      text += raw;
    else
      text += codePage.fromAnsi(raw);
    text += '\n';
  };
  std::size_t start = 0, i = 0;
  while (i < body.size()) {
    const char c = at(i);
    if (c != '\r' && c != '\n') {
      i += unit;
      continue;
    }
    std::size_t end = i + unit;
    if (c == '\r' && end < body.size() && at(end) == '\n') end += unit;
    add(body.substr(start, i - start));
    start = i = end;
  }
  if (start < body.size()) add(body.substr(start));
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
    const Parsed p = classify(std::string_view(text_).substr(at, next - 1 - at));
    if (p.kind == Kind::Section) {
      if (current != nullptr) current->end = at;
      // Only the first section of a name is seen by reads.
      current = nullptr;
      const std::string name = lowerAscii(p.name);
      if (find(name) == nullptr) {
        sections_.push_back(Section{name, next, text_.size(), {}});
        current = &sections_.back();
      }
    } else if (p.kind == Kind::Key && current != nullptr) {
      current->keys.push_back({hashOf(lowerAscii(p.name)), at});
    }
    at = next;
  }
  for (Section& s : sections_)
    std::sort(s.keys.begin(), s.keys.end(),
              [](const Key& a, const Key& b) { return a.hash != b.hash ? a.hash < b.hash : a.line < b.line; });
}

const ProfileSnapshot::Section* ProfileSnapshot::find(std::string_view section) const {
  const std::string name = keyOf(section);
  for (const Section& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

std::string ProfileSnapshot::readString(std::string_view section, std::string_view key, const std::string& def) const {
  const Section* s = find(section);
  if (s == nullptr) return def;
  const std::string name = keyOf(key);
  const std::uint32_t hash = hashOf(name);
  auto it = std::lower_bound(s->keys.begin(), s->keys.end(), hash,
                             [](const Key& k, std::uint32_t h) { return k.hash < h; });
  // Same hash in line order: the first line of that name decides.
  for (; it != s->keys.end() && it->hash == hash; ++it) {
    const Parsed p = classify(lineAt(text_, it->line));
    if (lowerAscii(p.name) == name) return p.hasValue ? unquote(p.value) : def;
  }
  return def;
}

std::vector<std::string> ProfileSnapshot::readSectionLines(std::string_view section) const {
  std::vector<std::string> out;
  const Section* s = find(section);
  if (s == nullptr) return out;
  for (std::size_t at = s->begin; at < s->end;) {
    const std::string_view line = lineAt(text_, at);
    const Parsed p = classify(line);
    if (p.kind == Kind::Key)
      out.push_back(p.hasValue ? std::string(p.name) + "=" + std::string(p.value) : std::string(p.name));
    at += line.size() + 1;
  }
  return out;
}

}  // namespace vesk::common
