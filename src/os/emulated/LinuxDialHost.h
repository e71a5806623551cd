#pragma once
// EMULATION. The operating-system side of the emulated dial-up service on Linux: a TCP stream to
// the dial-up peer, and a TUN device as the point-to-point interface of a connected link.
#include "os/emulated/DialHost.h"

namespace vesk::platform::emulated {

class LinuxDialHost : public DialHost {
 public:
  // Interfaces are named with the kernel's next free number: vesk-ppp0, vesk-ppp1, ...
  static constexpr const char* kDevicePattern = "vesk-ppp%d";

  StreamResult connectStream(const std::string& address, std::uint16_t port, int timeoutMs,
                             int stopFd) override;
  // A TUN device with `local` as its address and `peer` at the other end (a host route to the
  // peer through it), the MTU and the description (interface alias). With defaultRoute, also
  // 0.0.0.0/1 and 128.0.0.0/1 through it and a host route to the carrier via the default
  // gateway found before. The device and all of these go when the object is destroyed.
  std::unique_ptr<LinkDevice> bringUp(const LinkConfig& config, std::string& error) override;
};

}  // namespace vesk::platform::emulated
