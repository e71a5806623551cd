// SHA-256 against the standard test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include "common/Sha256.h"
#include "support/TestSupport.h"

using vesk::common::Sha256;
using vesk::common::sha256Hex;

TEST(Sha256, StandardVectors) {
  // The empty message, one-block and two-block messages, and a million 'a' bytes covering many
  // blocks.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : cases) {
    EXPECT_EQ(sha256Hex(message), digest) << message.size() << " bytes";
    // Pieces that straddle the 64-byte blocks give the same digest.
    Sha256 h;
    // Steps follow step*3 % 127 + 1, giving 1, 4, 13, 40, 121, 110 and so on, so pieces of 1 to
    // 127 bytes cross the 64-byte blocks at varied offsets; substr shortens the last piece, and
    // the empty message feeds nothing.
    for (std::size_t at = 0, step = 1; at < message.size(); at += step, step = step * 3 % 127 + 1)
      h.update(std::string_view(message).substr(at, step));
    EXPECT_EQ(vesk::common::toHex(h.finish()), digest) << message.size() << " bytes in pieces";
  }
}

TEST(Sha256, FileDigest) {
  vesk::test::TempDir dir;
  vesk::test::writeFile(dir.file("f"), "abc");
  EXPECT_EQ(vesk::common::sha256FileHex(dir.file("f")), sha256Hex("abc"));
  // A file that cannot be read gives no digest, not the digest of empty input.
  EXPECT_EQ(vesk::common::sha256FileHex(dir.file("missing")), std::nullopt);
}
