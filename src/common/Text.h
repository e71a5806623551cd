#pragma once
// The program's small text helpers, in one place. Text is UTF-8 (or code-page bytes) held in
// std::string; every helper works on bytes and leaves bytes of 0x80 and above alone, so
// multi-byte characters pass through unchanged.
//
// Which characters count as blanks depends on the format being read, and the formats differ on
// purpose; each set has a name of its own:
//   isBlank            space, tab, vertical tab, form feed   profile names and values, counters
//   isSpaceOrTab       space, tab                            after a strict dotted quad
//   isCSpace           the C library's white space           after an address in inet_addr form
//   isBlankOrBreak     space, tab, CR, LF                    HTTP header lines and their values
//   isHtmlSpace        space, tab, LF, FF, CR                between a web page's tags and attributes
//   isControlOrSpace   every byte up to 0x20                 route-file lines that hold nothing
#include <algorithm>
#include <string>
#include <string_view>

namespace vesk::common {

// ---- blanks

// Profile blanks: what a profile line's names and values lose (never a line break: lines are
// split before).
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
inline bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}
// isspace() in the "C" locale.
inline bool isCSpace(char c) {
  return isSpaceOrTab(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isBlankOrBreak(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline bool isHtmlSpace(char c) {
  return isBlankOrBreak(c) || c == '\f';
}
inline bool isControlOrSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// s without the characters at either end for which blank(c) holds.
template <class Blank>
std::string_view trimWith(std::string_view s, Blank blank) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
inline std::string_view trimBlanks(std::string_view s) {
  return trimWith(s, isBlank);
}
inline std::string_view trimBlanksAndBreaks(std::string_view s) {
  return trimWith(s, isBlankOrBreak);
}

// True when s holds nothing but control characters and spaces (an empty s too).
inline bool isControlOrSpaceOnly(std::string_view s) {
  return std::all_of(s.begin(), s.end(), isControlOrSpace);
}

inline bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ---- letter case: ASCII letters only

inline char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Orders as the lower-case bytes do (unsigned): -1, 0 or 1.
inline int compareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace vesk::common
