#pragma once
// ICMP echo, in the shape of IcmpCreateFile / IcmpSendEcho / IcmpCloseHandle.
#include <cstdint>
#include <memory>
#include <string_view>

namespace vesk::platform {

struct IpOptions {
  std::uint8_t ttl = 128;
  std::uint8_t tos = 0;
  std::uint8_t flags = 0;
};

struct IcmpEchoReply {
  std::uint32_t address = 0;        // network order
  std::uint32_t status = 0;         // 0 = IP_SUCCESS
  std::uint32_t roundTripTime = 0;  // milliseconds
  std::uint16_t dataSize = 0;
};

class IcmpHandle {
 public:
  virtual ~IcmpHandle() = default;  // IcmpCloseHandle
  // Sends one echo request and waits up to timeoutMs; returns the number of replies (0 or 1).
  // The reply record is filled for a reply of any status.
  virtual std::uint32_t sendEcho(std::uint32_t destination, std::string_view payload,
                                 const IpOptions& options, IcmpEchoReply& reply, std::uint32_t timeoutMs) = 0;
};

class Icmp {
 public:
  virtual ~Icmp() = default;
  // IcmpCreateFile; null when the service is unavailable.
  virtual std::unique_ptr<IcmpHandle> createFile() = 0;
};

}  // namespace vesk::platform
