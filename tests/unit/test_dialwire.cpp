// The wire format between the emulated dial-up service and the dial-up peer: framing, caps on
// every length read from the other side, payload shapes.
#include <gtest/gtest.h>

#include <string>

#include "os/emulated/DialWire.h"

namespace vesk::platform::dialwire {
namespace {

std::string header(std::uint8_t type, std::uint16_t len) {
  return std::string{static_cast<char>(type), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
}

// One frame of each of eight shapes is joined into a single stream and fed to a fresh reader in
// chunks of 1 byte, 7 bytes and the whole stream. Chunks of 1 split every header over three feeds,
// and chunks of 7 cut headers and the 1400-byte packet at uneven places. Every time, the same
// eight frames must come out in order.
TEST(DialWire, FramesComeBackWhateverTheChunking) {
  const auto client = *parseDottedQuad("198.19.0.10");
  const auto server = *parseDottedQuad("198.19.0.1");
  const std::string packet(1400, 'p');
  // The user name is not ASCII and the password holds a colon, so both must cross the wire byte
  // for byte.
  const std::string stream = helloFrame(Tunnel::L2tp) + helloAckFrame() + authFrame("用户", "pa:ss") +
                             acceptFrame(client, server) + failFrame(691) + dataFrame(packet) +
                             keepaliveFrame() + byeFrame();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameReader reader;
    std::vector<Frame> frames;
    std::string error;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // std::min clips the last feed to the bytes that remain, so a chunk of 7 never reads past
      // the end of the stream.
      reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
      Frame f;
      while (reader.next(f, error) == FrameReader::Result::Frame) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 8u) << error;
    // Nothing may stay buffered once the last frame is out.
    EXPECT_EQ(reader.buffered(), 0u);
    auto hello = parseHello(frames[0].payload);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, kVersion);
    EXPECT_EQ(hello->tunnel, static_cast<std::uint8_t>(Tunnel::L2tp));
    EXPECT_EQ(parseHelloAck(frames[1].payload), kVersion);
    auto creds = parseAuth(frames[2].payload);
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->user, "用户");
    EXPECT_EQ(creds->password, "pa:ss");
    auto addrs = parseAccept(frames[3].payload);
    ASSERT_TRUE(addrs);
    EXPECT_EQ(dottedQuad(addrs->client), "198.19.0.10");
    EXPECT_EQ(dottedQuad(addrs->server), "198.19.0.1");
    EXPECT_EQ(parseFail(frames[4].payload), 691);
    EXPECT_EQ(frames[5].type, FrameType::Data);
    EXPECT_EQ(frames[5].payload, packet);
    EXPECT_EQ(frames[6].type, FrameType::Keepalive);
    EXPECT_EQ(frames[7].type, FrameType::Bye);
  }
}

// A reader refuses a header whose length passes its type's cap before any payload arrives, so a
// peer can never make the other side wait for or buffer more than the cap.
TEST(DialWire, LengthsPastTheCapAndUnknownTypesAreRefused) {
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"packet longer than the cap", header(6, kMaxPacket + 1)},
      {"packet of the largest length", header(6, 0xFFFF)},
      {"hello longer than its shape", header(1, 7)},
      {"auth longer than two credentials", header(3, 4 + 2 * kMaxCredential + 1)},
      {"keepalive with a payload", header(7, 1)},
      {"fail with a long payload", header(5, 3)},
      {"type 0", header(0, 0)},
      {"type 9", header(9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    // Only the three header bytes are fed, so the refusal must come from the announced type and
    // length alone.
    reader.feed(c.header.data(), c.header.size());
    Frame f;
    std::string error;
    EXPECT_EQ(reader.next(f, error), FrameReader::Result::Error);
    EXPECT_FALSE(error.empty());
    // It stays refused: nothing after a bad header is read as a frame.
    const std::string more = keepaliveFrame();
    // A well-formed keepalive fed after the refusal must still give Error and must not be kept, so
    // the error sticks for good.
    reader.feed(more.data(), more.size());
    EXPECT_EQ(reader.next(f, error), FrameReader::Result::Error);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// The parse functions take bare payloads, without the frame header.
TEST(DialWire, PayloadsOfTheWrongShapeAreRefused) {
  struct Case {
    const char* name;
    bool parsed;
  };
  std::string authLong;
  // The user length announces kMaxCredential + 1, and that many bytes follow. The two zero bytes
  // give the password a length of zero.
  authLong += header(0, kMaxCredential + 1).substr(1);  // user length past the cap
  authLong += std::string(kMaxCredential + 1, 'u') + std::string(2, '\0');
  std::string authShort = std::string("\x00\x05", 2) + "ab";  // announces 5, has 2
  // substr(kHeaderSize) strips the header from an encoded auth frame to get its bare payload, and
  // one stray byte goes after it.
  std::string authExtra = authFrame("u", "p").substr(kHeaderSize) + "x";
  // Each parse runs while the table is built; the loop below only reads the results.
  const Case cases[] = {
      {"auth user past the cap", parseAuth(authLong).has_value()},
      {"auth user shorter than announced", parseAuth(authShort).has_value()},
      {"auth with trailing bytes", parseAuth(authExtra).has_value()},
      {"hello with another magic", parseHello("VXUP\x01\x01").has_value()},
      {"hello one byte short", parseHello("VDUP\x01").has_value()},
      {"accept of 7 bytes", parseAccept("1234567").has_value()},
      {"fail of 1 byte", parseFail("\x02").has_value()},
      {"hello ack of 2 bytes", parseHelloAck("\x01\x01").has_value()},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.parsed) << c.name;
  // An empty user and password still parse. The refusals above therefore come from the shape of
  // the payload, not from empty or short credentials.
  EXPECT_TRUE(parseAuth(authFrame("", "").substr(kHeaderSize)));
}

// Exactly four dot-separated decimal parts of 0 to 255 are accepted. A leading zero ("01") passes,
// while a trailing space, a fifth part, letters, a part of 256 or a four-digit part fail.
TEST(DialWire, DottedQuads) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {{"198.18.1.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
                        {"256.1.1.1", false}, {"1.2.3", false},     {"1.2.3.4.5", false},
                        {"", false},          {"a.b.c.d", false},   {"1.2.3.4 ", false},
                        {"01.2.3.4", true},   {"1111.2.3.4", false}};
  for (const auto& c : cases) {
    auto v = parseDottedQuad(c.text);
    EXPECT_EQ(v.has_value(), c.valid) << c.text;
  }
  // Parsing and printing back gives the same text.
  EXPECT_EQ(dottedQuad(*parseDottedQuad("10.1.2.3")), "10.1.2.3");
}

}  // namespace
}  // namespace vesk::platform::dialwire
