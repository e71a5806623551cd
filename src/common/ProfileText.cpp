/*
 * Reads a profile file's bytes: splitBytes picks the encoding from the byte-order mark, decode
 * turns a line's bytes into UTF-8 for classify, which reads it as blank, comment, section or key,
 * and encode turns text back for writing. The remaining helpers shape a name or value for
 * comparison or writing.
 */
#include "common/ProfileText.h"

#include "common/Text.h"
#include "platform/CodePage.h"

namespace vesk::common::profile {

Bytes splitBytes(std::string_view bytes) {
  Bytes b;
  // Without a recognised mark the file stays Ansi, bom stays empty and body is all of the input.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    b.encoding = Encoding::Utf16le;
    b.bom = bytes.substr(0, 2);
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    b.encoding = Encoding::Utf8;
    b.bom = bytes.substr(0, 3);
  }
  b.body = bytes.substr(b.bom.size());
  // A lone last byte is set apart so the body holds only whole two-byte units for forEachLine.
  if (b.encoding == Encoding::Utf16le && b.body.size() % 2 != 0) {
    b.oddTail = b.body.substr(b.body.size() - 1);
    b.body.remove_suffix(1);
  }
  return b;
}

std::string decode(std::string_view raw, Encoding encoding, const platform::CodePage& codePage) {
  switch (encoding) {
    case Encoding::Utf16le:
      return platform::utf16leToUtf8(raw);
    case Encoding::Utf8:
      return std::string(raw);
    case Encoding::Ansi:
      break;
  }
  return isAscii(raw) ? std::string(raw) : codePage.fromAnsi(raw);
}

std::string encode(std::string_view text, Encoding encoding, const platform::CodePage& codePage) {
  switch (encoding) {
    case Encoding::Utf16le:
      return platform::utf8ToUtf16le(text);
    case Encoding::Utf8:
      return std::string(text);
    case Encoding::Ansi:
      break;
  }
  return isAscii(text) ? std::string(text) : codePage.toAnsi(text);
}

Line classify(std::string_view text) {
  Line line;
  const std::string_view t = trimBlanks(text);
  if (t.empty()) return line;
  if (t.front() == ';') {
    line.kind = LineKind::Comment;
  } else if (t.front() == '[') {
    line.kind = LineKind::Section;
    const std::size_t close = t.find(']');
    // The name runs from after '[' up to the first ']', or to the line's end without one: "[ Net ]
    // x" gives "Net".
    line.name = trimBlanks(t.substr(1, close == std::string_view::npos ? close : close - 1));
  } else {
    line.kind = LineKind::Key;
    const std::size_t eq = t.find('=');
    // Without "=", find gives npos, so the whole trimmed line is the name and hasValue stays
    // false.
    line.name = trimBlanks(t.substr(0, eq));
    if (eq != std::string_view::npos) {
      line.hasValue = true;
      line.value = trimBlanks(t.substr(eq + 1));
    }
  }
  return line;
}

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string breaksToBlanks(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string lookupName(std::string_view name) {
  return lowerAscii(trimBlanks(breaksToBlanks(name)));
}

}  // namespace vesk::common::profile
