#pragma once
// The system's ANSI code page (936, GBK) at the boundary of files and peers.
// In memory every string is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

class CodePage {
 public:
  virtual ~CodePage() = default;
  // UTF-8 -> code page bytes. Characters the code page cannot hold become '?'.
  virtual std::string toAnsi(std::string_view utf8) const = 0;
  // Code page bytes -> UTF-8. Invalid bytes become U+FFFD.
  virtual std::string fromAnsi(std::string_view ansi) const = 0;
  // UTF-8 through the code page and back: what survives being held as 8-bit text.
  std::string narrow(std::string_view utf8) const { return fromAnsi(toAnsi(utf8)); }
  // Bytes in the character set named by a peer (a Content-Type charset: "big5", "koi8-r",
  // "windows-1251", …) -> UTF-8, invalid bytes as U+FFFD; nullopt when no converter knows it.
  virtual std::optional<std::string> decode(std::string_view bytes, std::string_view charset) const {
    (void)bytes;
    (void)charset;
    return std::nullopt;  // a code page without converters knows no other character set
  }
};

// UTF-8 <-> UTF-16LE bytes (no byte-order mark). Pure functions, no platform needed.
std::string utf8ToUtf16le(std::string_view utf8);
std::string utf16leToUtf8(std::string_view bytes);
// ISO-8859-1 bytes -> UTF-8.
std::string latin1ToUtf8(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace vesk::platform
