/*
 * Provides the Linux side of the emulated dial-up link. connectStream() opens a non-blocking TCP
 * connection that a stop descriptor can cancel. bringUp() creates a TUN point-to-point interface
 * and sets its MTU, addresses and alias, plus default routing when asked. It returns the interface
 * as a TunLink, and destroying that object tears down the interface and its routes.
 */
#include "os/emulated/LinuxDialHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "os/emulated/DialWire.h"
#include "os/linux/LinuxIpHelper.h"
#include "os/linux/PlatformLog.h"
#include "os/linux/RtnlSocket.h"

namespace vesk::platform::emulated {

namespace {

std::int64_t nowMs() {
  // Uses the steady clock, so a wall-clock change cannot stretch or cut a connect timeout.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string errnoText(const char* what) {
  // Reads errno at the moment of the call, so it must run before anything else that can change
  // errno.
  return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_in inAddr(std::uint32_t networkOrder) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = networkOrder;
  return a;
}

// ifr is taken by value, so each call changes only the address field of its own copy and leaves
// the caller's request as it was.
bool setAddress(int sock, ifreq ifr, unsigned long request, std::uint32_t addr) {
  sockaddr_in a = inAddr(addr);
  std::memcpy(&ifr.ifr_addr, &a, sizeof a);
  return ::ioctl(sock, request, &ifr) == 0;
}

// The interface's description, as the interface table shows it. A failure leaves the name there.
void setAlias(std::uint32_t index, const std::string& alias) {
  RtnlSocket nl;
  const int e = nl.request(
      [&](nlmsghdr* h) {
        h->nlmsg_type = RTM_NEWLINK;
        auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = static_cast<int>(index);
        mnl_attr_put_strz(h, IFLA_IFALIAS, alias.c_str());
      },
      nullptr);
  if (e) platformLog("emulated dial-up: cannot set the interface alias: " + std::string(std::strerror(e)));
}

class TunLink : public LinkDevice {
 public:
  TunLink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~TunLink() override {
    if (hostRoute_) {
      // The interface goes either way; a host route left behind would only be stale.
      if (const auto e = ipHelper_->deleteIpForwardEntry(*hostRoute_))
        platformLog("emulated dial-up: cannot delete the carrier route: " + std::to_string(e));
    }
    ::close(fd_);  // the kernel removes the device and every route through it
  }
  int fd() const override { return fd_; }
  const std::string& name() const override { return name_; }

  void routeDefault(std::uint32_t index, std::uint32_t carrier) {
    ipHelper_ = std::make_unique<LinuxIpHelper>();
    std::vector<MibIpForwardRow> table;
    if (const auto e = ipHelper_->getIpForwardTable(table, true)) {
      platformLog("emulated dial-up: cannot read the routing table: " + std::to_string(e));
    }
    const MibIpForwardRow* best = nullptr;
    for (const auto& r : table) {
      if (r.dest == 0 && r.mask == 0 && r.ifIndex != index && (!best || r.metric1 < best->metric1)) best = &r;
    }
    if (best) {
      // The link's own packets keep going the way they went before.
      MibIpForwardRow host = *best;
      host.dest = carrier;
      host.mask = 0xFFFFFFFF;
      // The carrier's /32 is more specific than the /1 routes below, so packets to the carrier
      // keep leaving through the old gateway and do not loop into the link. hostRoute_ is set only
      // on success, and that is what the destructor checks.
      if (ipHelper_->createIpForwardEntry(host) == kNoError) hostRoute_ = host;
    }
    for (const char* half : {"0.0.0.0", "128.0.0.0"}) {
      MibIpForwardRow row;
      row.dest = *dialwire::parseDottedQuad(half);
      row.mask = *dialwire::parseDottedQuad("128.0.0.0");
      row.ifIndex = index;
      row.metric1 = 0;
      if (const auto e = ipHelper_->createIpForwardEntry(row))
        platformLog(std::string("emulated dial-up: cannot route ") + half +
                    "/1 into the link: " + std::to_string(e));
    }
  }

 private:
  int fd_;
  std::string name_;
  std::unique_ptr<LinuxIpHelper> ipHelper_;
  std::optional<MibIpForwardRow> hostRoute_;
};

}  // namespace

StreamResult LinuxDialHost::connectStream(const std::string& address, std::uint16_t port, int timeoutMs,
                                          int stopFd) {
  StreamResult result;
  const auto addr = dialwire::parseDottedQuad(address);
  if (!addr) {
    result.error = EINVAL;
    return result;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  int one = 1;
  // Small frames (handshake, keepalives, interactive packets) should not wait for company.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in to = inAddr(*addr);
  to.sin_port = htons(port);
  // A non-blocking connect normally returns EINPROGRESS; the outcome is read from SO_ERROR once
  // the socket becomes writable.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  // The deadline is fixed once, so EINTR retries do not restart the timeout; a zero or negative
  // timeoutMs polls once without waiting.
  const std::int64_t deadline = nowMs() + timeoutMs;
  while (true) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    const int left = static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
    const int r = ::poll(p, 2, left);
    if (r < 0 && errno == EINTR) continue;
    // A stop request wins even when the connect finished in the same poll, and the socket is then
    // closed.
    if (r > 0 && p[1].revents) {
      result.stopped = true;
      break;
    }
    if (r <= 0) {
      result.error = r == 0 ? ETIMEDOUT : errno;
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect also wakes the poll, so a refused or unreachable peer shows up here.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      result.error = err;
      break;
    }
    // On success the caller owns the descriptor, which is still non-blocking.
    result.fd = fd;
    return result;
  }
  ::close(fd);
  return result;
}

std::unique_ptr<LinkDevice> LinuxDialHost::bringUp(const LinkConfig& config, std::string& error) {
  const auto local = dialwire::parseDottedQuad(config.local);
  const auto peer = dialwire::parseDottedQuad(config.peer);
  if (!local || !peer) {
    error = "the peer assigned no usable addresses";
    return nullptr;
  }
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = errnoText("open /dev/net/tun");
    return nullptr;
  }
  ifreq ifr{};
  // With IFF_NO_PI each read and write is one bare IP packet, without the 4-byte
  // packet-information header.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The "%d" in the pattern lets the kernel pick the next free number, and TUNSETIFF writes the
  // final name back into ifr_name.
  std::strncpy(ifr.ifr_name, kDevicePattern, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    error = errnoText("TUNSETIFF");
    ::close(fd);
    return nullptr;
  }
  // The descriptor is wrapped at once, so every later failure return destroys the TunLink, which
  // closes the descriptor and removes the device.
  auto link = std::make_unique<TunLink>(fd, std::string(ifr.ifr_name));

  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    error = errnoText("socket");
    return nullptr;
  }
  ifreq req{};
  std::strncpy(req.ifr_name, link->name().c_str(), IFNAMSIZ - 1);
  bool ok = true;
  const char* failed = "";
  req.ifr_mtu = config.mtu;
  if (ok && ::ioctl(sock, SIOCSIFMTU, &req) != 0) ok = false, failed = "SIOCSIFMTU";
  if (ok && !setAddress(sock, req, SIOCSIFADDR, *local)) ok = false, failed = "SIOCSIFADDR";
  if (ok && !setAddress(sock, req, SIOCSIFDSTADDR, *peer)) ok = false, failed = "SIOCSIFDSTADDR";
  if (ok && !setAddress(sock, req, SIOCSIFNETMASK, 0xFFFFFFFF)) ok = false, failed = "SIOCSIFNETMASK";
  if (ok && ::ioctl(sock, SIOCGIFFLAGS, &req) != 0) ok = false, failed = "SIOCGIFFLAGS";
  // The flags are read first and only IFF_UP and IFF_POINTOPOINT are added, so the flags the
  // device already has are kept.
  req.ifr_flags |= IFF_UP | IFF_POINTOPOINT;
  if (ok && ::ioctl(sock, SIOCSIFFLAGS, &req) != 0) ok = false, failed = "SIOCSIFFLAGS";
  if (!ok) {
    // errnoText runs before close(), so the message keeps the errno of the failed ioctl.
    error = errnoText(failed);
    ::close(sock);
    return nullptr;
  }
  if (::ioctl(sock, SIOCGIFINDEX, &req) != 0) {
    error = errnoText("SIOCGIFINDEX");
    ::close(sock);
    return nullptr;
  }
  ::close(sock);
  const auto index = static_cast<std::uint32_t>(req.ifr_ifindex);
  if (!config.description.empty()) setAlias(index, config.description);
  if (config.defaultRoute) {
    // With defaultRoute set but a carrier that does not parse, no routes are added and the link
    // still comes up.
    if (const auto carrier = dialwire::parseDottedQuad(config.carrier)) link->routeDefault(index, *carrier);
  }
  return link;
}

}  // namespace vesk::platform::emulated
