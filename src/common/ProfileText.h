#pragma once
// How a profile file's bytes become lines and a line becomes a section, a key or nothing: the one
// reading shared by the editable engine (ProfileFile) and the read-only snapshot
// (ProfileSnapshot), so the two can never read a file differently.
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::platform {
class CodePage;
}

namespace vesk::common::profile {

enum class Encoding { Ansi, Utf16le, Utf8 };

// A file's bytes taken apart: the byte-order mark, the body of whole lines and, for a UTF-16LE
// file of odd length, its last byte (half a character, part of no line).
struct Bytes {
  Encoding encoding = Encoding::Ansi;
  std::string_view bom;
  std::string_view body;
  std::string_view oddTail;
};
Bytes splitBytes(std::string_view bytes);

// Calls fn(raw, eol) for every line of the body in order: raw holds the line's bytes without its
// end, eol the end's bytes (CR LF, LF or CR; empty for an unterminated last line). In UTF-16LE a
// unit is a line-end character only when its high byte is zero.
template <class Fn>
void forEachLine(const Bytes& b, Fn&& fn) {
  const std::string_view body = b.body;
  const std::size_t unit = b.encoding == Encoding::Utf16le ? 2 : 1;
  auto at = [&](std::size_t i) -> char {
    if (unit == 2) return (i + 1 < body.size() && body[i + 1] == '\0') ? body[i] : 'x';
    return body[i];
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = at(i);
    if (c != '\r' && c != '\n') {
      i += unit;
      continue;
    }
    std::size_t end = i + unit;
    if (c == '\r' && end < body.size() && at(end) == '\n') end += unit;
    fn(body.substr(start, i - start), body.substr(i, end - i));
    start = i = end;
  }
  if (start < body.size()) fn(body.substr(start), std::string_view());
}

// A line's bytes as UTF-8 text, and back. ANSI is code page 936 (plain ASCII passes as it is).
std::string decode(std::string_view raw, Encoding encoding, const platform::CodePage& codePage);
std::string encode(std::string_view text, Encoding encoding, const platform::CodePage& codePage);

enum class LineKind { Blank, Comment, Section, Key };

// What a decoded line is. Names and values are trimmed of blanks and point into the text; a
// value keeps its quotes.
struct Line {
  LineKind kind = LineKind::Blank;
  std::string_view name;
  std::string_view value;
  bool hasValue = false;  // a key line with "="
};
Line classify(std::string_view text);

// A value without the matching quotes (" or ') around it.
std::string unquote(std::string_view value);
// Line breaks inside a name or value become blanks: they would start a new line in the file.
std::string breaksToBlanks(std::string_view s);
// A section or key name as lookups compare it: breaks as blanks, trimmed, ASCII lower case.
std::string lookupName(std::string_view name);

}  // namespace vesk::common::profile
