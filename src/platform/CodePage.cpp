/*
 * Converts between UTF-8, UTF-16LE bytes and Latin-1 without the platform's help. decodeUtf8 is
 * the one strict UTF-8 reader, used by utf8ToUtf16le and isValidUtf8. appendUtf8 is the writer
 * used by utf16leToUtf8 and latin1ToUtf8. Malformed input turns into U+FFFD rather than an error,
 * one bad byte or unit at a time.
 */
#include "platform/CodePage.h"

#include <cstdint>

namespace vesk::platform {
namespace {

// Expects cp <= 0x10FFFF. For example, U+00E9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Writes the low byte first, so 0x20AC becomes 0xAC 0x20.
void appendUnit(std::string& out, std::uint16_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i. Malformed input (stray or missing continuation
// bytes, overlong forms, surrogates, values past U+10FFFF) yields U+FFFD for one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Expects i < s.size().
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Leads 0xC0 and 0xC1 can only form overlong encodings, 0xF5 and above would exceed U+10FFFF,
  // and 0x80 to 0xBF are stray continuation bytes. All of these fall to the replacement branch
  // below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (s.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char c = byte(i + k);
    // Only the lead byte is consumed, so the offending byte is decoded next on its own. For
    // example, "\xC3A" gives U+FFFD and then 'A'.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // For example, E0 80 80 gives cp 0, which is below min (overlong). ED A0 80 gives the surrogate
  // 0xD800, and F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::string utf8ToUtf16le(std::string_view utf8) {
  std::string out;
  // Each input byte yields at most two output bytes: a 1-byte sequence gives one unit, and a
  // 4-byte sequence gives a 4-byte surrogate pair.
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = decodeUtf8(utf8, i);
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low
    // unit 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      appendUnit(out, static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      appendUnit(out, static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      appendUnit(out, static_cast<std::uint16_t>(cp));
    }
  }
  return out;
}

std::string utf16leToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t k) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[k]) |
                                      (static_cast<unsigned char>(bytes[k + 1]) << 8));
  };
  // Rounding down to an even count keeps bytes[k + 1] in range.
  const std::size_t n = bytes.size() / 2 * 2;
  for (std::size_t i = 0; i < n; i += 2) {
    std::uint16_t u = unit(i);
    // A pair is formed only when a low unit follows inside the even part of the input.
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      std::uint16_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // For example, D83D followed by DE00 gives 0x10000 + ((0x3D << 10) | 0x200) = 0x1F600.
        appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (lo - 0xDC00)));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner is not a character.
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (bytes.size() % 2 != 0) appendUtf8(out, kReplacement);  // a cut-off last unit
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte's value is its code point, so a byte of 0x80 or above becomes two bytes, as 0xE9
  // becomes C3 A9.
  for (unsigned char c : bytes) appendUtf8(out, c);
  return out;
}

// Empty input is valid.
bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    char32_t cp = decodeUtf8(bytes, i);
    // U+FFFD may also be spelled out in the input; only the one-byte step marks an error.
    if (cp == kReplacement && i - start == 1) return false;
  }
  return true;
}

}  // namespace vesk::platform
