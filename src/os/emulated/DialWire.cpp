/*
 * Builds and parses the frames of the dial-up wire format and cuts them out of a TCP byte stream.
 * Encoders emit a type byte, a big-endian 16-bit length and the payload. Parsers accept only a
 * payload of the type's exact shape and give nullopt otherwise. FrameReader collects fed bytes and
 * hands out whole frames through next. It checks each header's type and announced length against
 * maxPayload before it waits for the payload, and stays failed after the first bad header.
 * Addresses travel as the four bytes of a network-order value, converted to and from dotted-quad
 * text by the last two functions.
 */
#include "os/emulated/DialWire.h"

#include <cstring>

namespace vesk::platform::dialwire {

namespace {

// High byte first: 1500 (0x05DC) goes out as 0x05, 0xDC.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// The caller must guarantee two bytes at at; the casts to unsigned char keep bytes above 0x7F from
// sign-extending into the result.
std::uint16_t get16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

// Copies the value's bytes in memory order, so a value already in network order goes on the wire
// unchanged on any host byte order.
void putAddr(std::string& out, std::uint32_t networkOrder) {
  char b[4];
  std::memcpy(b, &networkOrder, 4);
  out.append(b, 4);
}

std::uint32_t getAddr(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

}  // namespace

// The caps follow the payload shapes: Hello 6 is magic (4), version and tunnel; Auth 4 + 2 * 1024
// = 2052 is two length fields and two credentials at their cap; Accept 8 is two addresses. A byte
// matching no enumerator falls out of the switch to nullopt.
std::optional<std::size_t> maxPayload(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Hello:
      return 6;
    case FrameType::HelloAck:
      return 1;
    case FrameType::Auth:
      return 4 + 2 * kMaxCredential;
    case FrameType::Accept:
      return 8;
    case FrameType::Fail:
      return 2;
    case FrameType::Data:
      return kMaxPacket;
    case FrameType::Keepalive:
      return 0;
    case FrameType::Bye:
      return 0;
  }
  return std::nullopt;
}

// A 40-byte packet as Data gives 43 bytes: 0x06, 0x00, 0x28, then the packet.
std::string encodeFrame(FrameType type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  out.push_back(static_cast<char>(type));
  put16(out, static_cast<std::uint16_t>(payload.size()));
  out.append(payload);
  return out;
}

// Six payload bytes, exactly the size parseHello demands.
std::string helloFrame(Tunnel tunnel) {
  std::string p(kMagic, sizeof kMagic);
  p.push_back(static_cast<char>(kVersion));
  p.push_back(static_cast<char>(tunnel));
  return encodeFrame(FrameType::Hello, p);
}

std::string helloAckFrame() {
  return encodeFrame(FrameType::HelloAck, std::string(1, static_cast<char>(kVersion)));
}

// User "ab" and password "x" give the payload 00 02 'a' 'b' 00 01 'x', seven bytes.
std::string authFrame(std::string_view user, std::string_view password) {
  std::string p;
  put16(p, static_cast<std::uint16_t>(user.size()));
  p.append(user);
  put16(p, static_cast<std::uint16_t>(password.size()));
  p.append(password);
  return encodeFrame(FrameType::Auth, p);
}

std::string acceptFrame(std::uint32_t clientAddr, std::uint32_t serverAddr) {
  std::string p;
  putAddr(p, clientAddr);
  putAddr(p, serverAddr);
  return encodeFrame(FrameType::Accept, p);
}

std::string failFrame(std::uint16_t code) {
  std::string p;
  put16(p, code);
  return encodeFrame(FrameType::Fail, p);
}

std::string dataFrame(std::string_view packet) {
  return encodeFrame(FrameType::Data, packet);
}
std::string keepaliveFrame() {
  return encodeFrame(FrameType::Keepalive, {});
}
std::string byeFrame() {
  return encodeFrame(FrameType::Bye, {});
}

// Any version and tunnel byte pass; only the size and the magic are checked here.
std::optional<Hello> parseHello(std::string_view p) {
  if (p.size() != 6 || std::memcmp(p.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  return Hello{static_cast<std::uint8_t>(p[4]), static_cast<std::uint8_t>(p[5])};
}

std::optional<std::uint8_t> parseHelloAck(std::string_view p) {
  if (p.size() != 1) return std::nullopt;
  return static_cast<std::uint8_t>(p[0]);
}

// Each length is checked before anything past it is read: the user length against the cap and that
// the password's length field is present, then the password length and that the payload ends
// exactly there. For the seven bytes above: userLen 2, 7 >= 6, passLen 1 read at offset 4, and 7
// == 2 + 2 + 2 + 1.
std::optional<Credentials> parseAuth(std::string_view p) {
  if (p.size() < 2) return std::nullopt;
  const std::size_t userLen = get16(p, 0);
  if (userLen > kMaxCredential || p.size() < 2 + userLen + 2) return std::nullopt;
  const std::size_t passLen = get16(p, 2 + userLen);
  if (passLen > kMaxCredential || p.size() != 2 + userLen + 2 + passLen) return std::nullopt;
  return Credentials{std::string(p.substr(2, userLen)), std::string(p.substr(4 + userLen, passLen))};
}

std::optional<Addresses> parseAccept(std::string_view p) {
  if (p.size() != 8) return std::nullopt;
  return Addresses{getAddr(p, 0), getAddr(p, 4)};
}

std::optional<std::uint16_t> parseFail(std::string_view p) {
  if (p.size() != 2) return std::nullopt;
  return get16(p, 0);
}

void FrameReader::feed(const char* data, std::size_t len) {
  // A failed reader discards every later byte, so it never grows again.
  if (failed_) return;
  // Drop what was taken before growing, so the buffer holds only unread bytes.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 4096) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(data, len);
}

// The header is judged as soon as its three bytes are in, so an over-long announcement fails
// without waiting for its payload.
FrameReader::Result FrameReader::next(Frame& out, std::string& error) {
  if (failed_) {
    error = failure_;
    return Result::Error;
  }
  std::string_view rest(buf_.data() + pos_, buf_.size() - pos_);
  if (rest.size() < kHeaderSize) return Result::NeedMore;
  const auto type = static_cast<std::uint8_t>(rest[0]);
  const std::size_t len = get16(rest, 1);
  const auto cap = maxPayload(type);
  if (!cap) {
    failed_ = true;
    failure_ = "unknown frame type " + std::to_string(type);
  } else if (len > *cap) {
    failed_ = true;
    failure_ = "frame type " + std::to_string(type) + " announces " + std::to_string(len) +
               " bytes, more than " + std::to_string(*cap);
  }
  if (failed_) {
    // After an error nothing in the stream can be framed again, so the held bytes are dropped and
    // later calls repeat the stored reason.
    buf_.clear();
    pos_ = 0;
    error = failure_;
    return Result::Error;
  }
  // pos_ stays put, so the same header is read again once more bytes arrive.
  if (rest.size() < kHeaderSize + len) return Result::NeedMore;
  out.type = static_cast<FrameType>(type);
  out.payload.assign(rest.data() + kHeaderSize, len);
  // The frame's bytes stay in buf_ until a later feed compacts them.
  pos_ += kHeaderSize + len;
  return Result::Frame;
}

std::optional<std::uint32_t> parseDottedQuad(std::string_view text) {
  unsigned char bytes[4];
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Stopping at a fourth digit keeps value at most 9999 and lets the check below reject the
    // part.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (i != text.size()) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Byte 0 in memory comes first in the text, the reverse of parseDottedQuad.
std::string dottedQuad(std::uint32_t networkOrder) {
  unsigned char b[4];
  std::memcpy(b, &networkOrder, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace vesk::platform::dialwire
