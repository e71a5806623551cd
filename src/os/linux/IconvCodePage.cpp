#include "os/linux/IconvCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace vesk::platform {
namespace {

// One converter per direction and thread: iconv descriptors carry shift state and must not be
// shared between threads, and opening one per call costs far more than the conversion itself.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd_;
  }

 private:
  iconv_t cd_;
};

Converter& toGbk() {
  thread_local Converter c("GBK", "UTF-8");
  return c;
}
Converter& fromGbk() {
  thread_local Converter c("UTF-8", "GBK");
  return c;
}
Converter& fromGb18030() {
  thread_local Converter c("UTF-8", "GB18030");
  return c;
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Runs iconv over in[pos..], appending to out, until it finishes or meets a sequence it cannot
// convert. Returns the errno of the stop (0 when all input was consumed); pos is advanced.
int convertRun(iconv_t cd, std::string_view in, std::size_t& pos, std::string& out) {
  char* src = const_cast<char*>(in.data() + pos);
  std::size_t srcLeft = in.size() - pos;
  while (srcLeft > 0) {
    char buf[1024];
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    int err = (r == static_cast<std::size_t>(-1)) ? errno : 0;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    pos = in.size() - srcLeft;
    if (err != 0 && err != E2BIG) return err;
  }
  return 0;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string IconvCodePage::toAnsi(std::string_view utf8) const {
  if (isAscii(utf8)) return std::string(utf8);
  Converter& conv = toGbk();
  std::string out;
  out.reserve(utf8.size());
  if (!conv.ok()) {
    // Without a converter only ASCII survives, like any character the code page lacks.
    for (std::size_t i = 0; i < utf8.size();) {
      auto c = static_cast<unsigned char>(utf8[i]);
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      i += c < 0x80 ? 1 : utf8Length(c);
    }
    return out;
  }
  iconv_t cd = conv.get();
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (convertRun(cd, utf8, pos, out) == 0) break;
    // A character GBK lacks, or malformed input: one '?' for it, then go on after it.
    out.push_back('?');
    std::size_t len = utf8Length(static_cast<unsigned char>(utf8[pos]));
    pos += len <= utf8.size() - pos ? len : utf8.size() - pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string IconvCodePage::fromAnsi(std::string_view ansi) const {
  if (isAscii(ansi)) return std::string(ansi);
  Converter& conv = fromGbk();
  std::string out;
  out.reserve(ansi.size() * 3 / 2);
  if (!conv.ok()) {
    for (unsigned char c : ansi) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : kReplacement;
    return out;
  }
  iconv_t cd = conv.get();
  std::size_t pos = 0;
  while (pos < ansi.size()) {
    if (convertRun(cd, ansi, pos, out) == 0) break;
    // GBK has no four-byte sequences; GB18030 gives them a meaning, so take it where it has one.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(ansi[pos + i]); };
    bool fourByte = ansi.size() - pos >= 4 && b(0) >= 0x81 && b(0) <= 0xFE && b(1) >= 0x30 && b(1) <= 0x39 &&
                    b(2) >= 0x81 && b(2) <= 0xFE && b(3) >= 0x30 && b(3) <= 0x39;
    if (fourByte && fromGb18030().ok()) {
      std::string piece;
      std::size_t p = 0;
      if (convertRun(fromGb18030().get(), ansi.substr(pos, 4), p, piece) == 0 && p == 4) {
        out += piece;
        pos += 4;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
    }
    out += kReplacement;
    ++pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

namespace {

// A name from a peer goes to iconv_open only when it looks like a character set's name: letters,
// digits and "-_.:", never the "//" of iconv's options, bounded in length.
bool plausibleCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> IconvCodePage::decode(std::string_view bytes, std::string_view charset) const {
  if (!plausibleCharsetName(charset)) return std::nullopt;
  // Opened per answer: a peer names its character set once per exchange, not once per string.
  Converter conv("UTF-8", std::string(charset).c_str());
  if (!conv.ok()) return std::nullopt;
  iconv_t cd = conv.get();
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (convertRun(cd, bytes, pos, out) == 0) break;
    // An invalid or cut-off sequence: one replacement for its first byte, then on from the next.
    out += kReplacement;
    ++pos;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace vesk::platform
