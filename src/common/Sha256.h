#pragma once
// SHA-256 (FIPS 180-4), for checking a downloaded file against the digest its manifest entry
// names. Small and self-contained: the check needs nothing more, and the core links no crypto
// library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::common {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the message; the object must not be fed again afterwards.
  Digest finish();

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;  // bytes fed so far
};

// Lower-case hex of a digest.
std::string toHex(const Sha256::Digest& digest);
// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// Lower-case hex SHA-256 of a file's content; nullopt when it cannot be read to its end.
std::optional<std::string> sha256FileHex(const std::string& path);

}  // namespace vesk::common
