#pragma once
// EMULATION. What the emulated dial-up service asks of the operating system: a stream to the
// dialled server, and the point-to-point interface of a connected link. LinuxDialHost is the
// real one; the unit tests put socket pairs in their place.
#include <cstdint>
#include <memory>
#include <string>

namespace vesk::platform::emulated {

struct StreamResult {
  int fd = -1;           // connected, non-blocking; the caller closes it
  bool stopped = false;  // the stop descriptor fired first
  int error = 0;         // errno of the failure (ETIMEDOUT after timeoutMs)
};

struct LinkConfig {
  std::string local;    // our address on the link (dotted quad)
  std::string peer;     // the server's address on the link
  std::string carrier;  // the dialled server address the link itself travels to
  int mtu = 1400;
  // The link becomes the default route ("use the remote network's gateway"): the carrier keeps
  // a host route via the former default gateway.
  bool defaultRoute = false;
  std::string description;  // shown as the interface's description
};

// A live point-to-point interface. Destroying it removes the interface and every route made
// for it.
class LinkDevice {
 public:
  virtual ~LinkDevice() = default;
  // Packets in and out: one read or write is one IP packet. Non-blocking.
  virtual int fd() const = 0;
  virtual const std::string& name() const = 0;
};

class DialHost {
 public:
  virtual ~DialHost() = default;
  // Connects to address:port; waits at most timeoutMs, and returns early when stopFd becomes
  // readable.
  virtual StreamResult connectStream(const std::string& address, std::uint16_t port, int timeoutMs,
                                     int stopFd) = 0;
  // Null with a reason when the interface cannot be made.
  virtual std::unique_ptr<LinkDevice> bringUp(const LinkConfig& config, std::string& error) = 0;
};

}  // namespace vesk::platform::emulated
