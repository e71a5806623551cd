#pragma once
// SHA-256, for checking a downloaded file against the digest its manifest entry names. Computed by
// libcrypto (OpenSSL), which the build links to this unit alone; no OpenSSL type shows here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::common {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // Each step throws std::runtime_error when libcrypto fails (it cannot get memory).
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the message; the object must not be fed again afterwards.
  Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Lower-case hex of a digest.
std::string toHex(const Sha256::Digest& digest);
// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
// Lower-case hex SHA-256 of a file's content; nullopt when it cannot be read to its end.
std::optional<std::string> sha256FileHex(const std::string& path);

}  // namespace vesk::common
