/*
 * Writes PNG files without a compression library. encodePng builds the IHDR, IDAT and IEND chunks,
 * each framed by chunk() with its length and CRC-32, and wraps the filtered pixel rows in a zlib
 * stream of uncompressed deflate blocks with an Adler-32 trailer. noticeImage draws its picture
 * pixel by pixel and hands the RGB bytes to encodePng.
 */
#include "Png.h"

#include <array>
#include <cmath>

namespace vesk::backend {
namespace {

std::uint32_t crc32(const std::string& bytes) {
  // Table-driven CRC-32 as PNG chunks need; the table is built once, on first use.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the four type bytes and the data, but not the length field.
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, crc32(body));
}

// A zlib stream of stored deflate blocks.
std::string zlibStored(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t at = 0;
  // do-while, so even empty input emits one final, empty block. Each block holds at most 65535
  // bytes: a final flag, then LEN and its complement, little-endian. The 48 x 48 notice image
  // needs 48 x 145 = 6960 bytes, one block.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, appended big-endian after the blocks as zlib requires.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  return z;
}

}  // namespace

std::string encodePng(int width, int height, const std::string& rgb) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  chunk(out, "IHDR", header);
  std::string raw;
  // Precondition: rgb holds at least width x height x 3 bytes; each row is prefixed by its filter
  // byte.
  const auto row = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(rgb, static_cast<std::size_t>(y) * row, row);
  }
  chunk(out, "IDAT", zlibStored(raw));
  chunk(out, "IEND", "");
  return out;
}

std::string noticeImage() {
  constexpr int kSide = 48;
  std::string rgb;
  rgb.reserve(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // 23.5 is the centre of pixels 0-47; pixels closer than 22 form the badge, every pixel
      // outside it is white.
      const double dx = x - 23.5, dy = y - 23.5;
      const bool badge = std::sqrt(dx * dx + dy * dy) < 22;
      // A loudspeaker: a box and a widening cone, white on the blue badge.
      const bool box = x >= 12 && x < 19 && y >= 19 && y < 29;
      const bool cone = x >= 19 && x < 32 && std::abs(dy) < 5 + (x - 19) * 0.6;
      const bool white = !badge || box || cone;
      rgb += static_cast<char>(white ? 0xFF : 0x1E);
      rgb += static_cast<char>(white ? 0xFF : 0x6F);
      rgb += static_cast<char>(white ? 0xFF : 0xD9);
    }
  return encodePng(kSide, kSide, rgb);
}

}  // namespace vesk::backend
