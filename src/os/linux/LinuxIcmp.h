#pragma once
// ICMP echo over Linux sockets, answering like IcmpSendEcho.
//
// The first choice is a ping socket (SOCK_DGRAM, IPPROTO_ICMP): no privileges beyond
// net.ipv4.ping_group_range, and the kernel picks the identifier and hands us only our own
// replies. Where that range excludes us (the default, "1 0") a raw socket serves instead, which
// needs root or CAP_NET_RAW; then we pick the identifier and filter the replies ourselves.
#include <cstdint>
#include <memory>

#include "platform/Icmp.h"

namespace vesk::platform {

enum class IcmpSocketKind { Auto, Ping, Raw };

class LinuxIcmpHandle : public IcmpHandle {
 public:
  // Null when the socket cannot be opened (Auto: neither kind).
  static std::unique_ptr<LinuxIcmpHandle> open(IcmpSocketKind kind);
  ~LinuxIcmpHandle() override;
  LinuxIcmpHandle(const LinuxIcmpHandle&) = delete;
  LinuxIcmpHandle& operator=(const LinuxIcmpHandle&) = delete;

  // One request, one matching reply. Returns 1 with status 0 and the round-trip time in whole
  // milliseconds (truncated); 0 with IP_REQ_TIMED_OUT (11010) when no reply came in time, or
  // with another IP_* status when the request could not be sent. Packets that are not the
  // reply (stale replies of earlier requests, others' traffic) are skipped while time remains.
  std::uint32_t sendEcho(std::uint32_t destination, std::string_view payload, const IpOptions& options,
                         IcmpEchoReply& reply, std::uint32_t timeoutMs) override;

  IcmpSocketKind kind() const { return raw_ ? IcmpSocketKind::Raw : IcmpSocketKind::Ping; }

 private:
  LinuxIcmpHandle(int fd, bool raw, std::uint16_t id) : fd_(fd), raw_(raw), id_(id) {}
  int fd_;
  bool raw_;
  std::uint16_t id_;  // raw sockets only; a ping socket's is the kernel's
  std::uint16_t sequence_ = 0;
};

class LinuxIcmp : public Icmp {
 public:
  // Tests pin the kind; the program uses Auto.
  explicit LinuxIcmp(IcmpSocketKind kind = IcmpSocketKind::Auto) : kind_(kind) {}
  std::unique_ptr<IcmpHandle> createFile() override;

 private:
  IcmpSocketKind kind_;
};

// IP_* statuses of the echo reply record.
inline constexpr std::uint32_t kIpSuccess = 0;
inline constexpr std::uint32_t kIpDestNetUnreachable = 11002;
inline constexpr std::uint32_t kIpDestHostUnreachable = 11003;
inline constexpr std::uint32_t kIpReqTimedOut = 11010;
inline constexpr std::uint32_t kIpBadDestination = 11018;
inline constexpr std::uint32_t kIpGeneralFailure = 11050;

}  // namespace vesk::platform
