#pragma once
// The wire format between the emulated dial-up service and the dial-up peer (docs/dialup.md).
// Plain C++ without OS calls: the peer (backend/) compiles the same file.
//
// A TCP stream of frames: type (1 byte), payload length (2 bytes, big-endian), payload. Every
// type has a cap on its payload; a reader refuses a frame whose announced length passes the cap
// before any of its payload is read, and refuses unknown types.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::dialwire {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr char kMagic[4] = {'V', 'D', 'U', 'P'};

// One fixed port per tunnel type at the dialled address.
inline constexpr std::uint16_t kPptpPort = 1723;
inline constexpr std::uint16_t kL2tpPort = 1701;

// Both sides send a keepalive at this interval and give the link up when nothing at all has
// arrived for kDeadAfterMs.
inline constexpr int kKeepaliveMs = 1000;
inline constexpr int kDeadAfterMs = 4000;

// MTU of the point-to-point interfaces on both sides, and the cap of one carried IP packet.
inline constexpr int kLinkMtu = 1400;
inline constexpr std::size_t kMaxPacket = 1500;
// Cap of the user name and of the password (UTF-8 bytes).
inline constexpr std::size_t kMaxCredential = 1024;
inline constexpr std::size_t kHeaderSize = 3;

enum class Tunnel : std::uint8_t { Pptp = 1, L2tp = 2 };

enum class FrameType : std::uint8_t {
  Hello = 1,      // client: magic, version, tunnel type
  HelloAck = 2,   // peer: version
  Auth = 3,       // client: user, password
  Accept = 4,     // peer: client address, server address
  Fail = 5,       // peer: result code (a dial-up error code, 600-999)
  Data = 6,       // both: one IP packet
  Keepalive = 7,  // both: nothing
  Bye = 8,        // both: the sender ends the link on purpose
};

// Largest payload a frame of this type may announce; nullopt for an unknown type.
std::optional<std::size_t> maxPayload(std::uint8_t type);

struct Frame {
  FrameType type = FrameType::Keepalive;
  std::string payload;
};

// Whole frames, header included. Payloads are not checked here: callers pass what fits.
std::string encodeFrame(FrameType type, std::string_view payload);
std::string helloFrame(Tunnel tunnel);
std::string helloAckFrame();
std::string authFrame(std::string_view user, std::string_view password);
// Addresses as four bytes in network order (a.b.c.d -> bytes a, b, c, d).
std::string acceptFrame(std::uint32_t clientAddr, std::uint32_t serverAddr);
std::string failFrame(std::uint16_t code);
std::string dataFrame(std::string_view packet);
std::string keepaliveFrame();
std::string byeFrame();

// Payload parsers: nullopt when the payload does not have the type's exact shape.
struct Hello {
  std::uint8_t version = 0;
  std::uint8_t tunnel = 0;  // a Tunnel value, or something this side does not know
};
std::optional<Hello> parseHello(std::string_view payload);
std::optional<std::uint8_t> parseHelloAck(std::string_view payload);
struct Credentials {
  std::string user;
  std::string password;
};
std::optional<Credentials> parseAuth(std::string_view payload);
struct Addresses {
  std::uint32_t client = 0;  // network order, as on the wire
  std::uint32_t server = 0;
};
std::optional<Addresses> parseAccept(std::string_view payload);
std::optional<std::uint16_t> parseFail(std::string_view payload);

// Cuts frames out of a byte stream. Holds at most what was fed and not yet taken.
class FrameReader {
 public:
  enum class Result { Frame, NeedMore, Error };

  void feed(const char* data, std::size_t len);
  // Takes the next complete frame. Error (with a reason) for an unknown type or a length past
  // the type's cap; the reader stays in error afterwards.
  Result next(Frame& out, std::string& error);
  // Bytes held that are not yet a complete frame or not yet taken.
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string failure_;
};

// "a.b.c.d" with four decimal parts 0-255 -> network-order value; nullopt otherwise.
std::optional<std::uint32_t> parseDottedQuad(std::string_view text);
std::string dottedQuad(std::uint32_t networkOrder);

}  // namespace vesk::platform::dialwire
