/*
 * Converts UTF-8 text to GBK through iconv, draining the converter through a 4096-byte buffer and
 * appending each filled part to the result, so input of any length needs no size estimate.
 */
#include "Gbk.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vesk::backend {

std::string utf8ToGbk(std::string_view utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no GBK converter");
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    // E2BIG only means the buffer filled; the next pass empties it and resumes. Any other failure
    // falls through to the '?' replacement.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // Unconvertible or broken input: one '?' for the whole UTF-8 sequence, then go on.
    out += '?';
    ++in;
    --inLeft;
    // Skips the continuation bytes (10xxxxxx) of the rejected sequence, so one bad character
    // yields exactly one '?'.
    while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace vesk::backend
