#pragma once
// Small text helpers with one meaning each, as profile files and answers use them.
#include <string>
#include <string_view>

namespace vesk::common {

// The blanks a profile line's names and values lose: space, tab, vertical tab, form feed (never
// a line break: lines are split before).
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters only, as profile names compare.
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace vesk::common
