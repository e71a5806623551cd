/*
 * Computes SHA-256 through libcrypto's EVP digest interface, kept behind a private Context so that
 * no OpenSSL type leaks out. A Sha256 is initialised when constructed, fed by update any number of
 * times, and closed by finish. toHex renders the 32 bytes as 64 lower-case hex characters.
 * sha256Hex and sha256FileHex run that whole sequence over a buffer, or over a file read in 64 KiB
 * blocks.
 */
#include "common/Sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace vesk::common {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
void check(int ok, const char* step) {
  if (ok != 1) throw std::runtime_error(std::string("SHA-256: libcrypto failed in ") + step);
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr) throw std::runtime_error("SHA-256: no memory for a digest");
  check(EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr), "init");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) check(EVP_DigestUpdate(context_->md, data, size), "update");
}

Sha256::Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  check(EVP_DigestFinal_ex(context_->md, d.data(), &n), "final");
  // EVP_DigestFinal_ex reports how many bytes it wrote; any count other than 32 is thrown as a
  // failure instead of returning a partly filled digest.
  if (n != d.size()) throw std::runtime_error("SHA-256: a digest of " + std::to_string(n) + " bytes");
  return d;
}

std::string toHex(const Sha256::Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (std::uint8_t b : digest) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return toHex(h.finish());
}

std::optional<std::string> sha256FileHex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 h;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop also stops on a read error; only a stop at end of file means the whole content was
  // hashed, so any other stop yields nullopt.
  if (!in.eof()) return std::nullopt;
  return toHex(h.finish());
}

}  // namespace vesk::common
