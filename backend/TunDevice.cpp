/*
 * Opens and configures Linux TUN devices through ioctl calls, and converts IPv4 addresses between
 * dotted text and network byte order. Every failure throws, with the errno text appended by
 * sysError.
 */
#include "TunDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vesk::backend {

namespace {

std::runtime_error sysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

int openTun(const std::string& name) {
  // IFNAMSIZ counts the terminating NUL, so a name may have at most IFNAMSIZ - 1 characters;
  // strncpy below then always leaves ifr_name terminated.
  if (name.empty() || name.size() >= IFNAMSIZ) throw std::runtime_error("bad interface name: " + name);
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw sysError("open /dev/net/tun");
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    // The error is built before ::close, because close may overwrite errno and the message would
    // then report the wrong reason.
    auto e = sysError("TUNSETIFF " + name);
    ::close(fd);
    throw e;
  }
  return fd;
}

void configureTun(const std::string& name, std::uint32_t address, int prefix, int mtu) {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw sysError("socket");
  auto fail = [&](const char* what) {
    auto e = sysError(std::string(what) + " " + name);
    ::close(sock);
    throw e;
  };
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // Each address request works on a copy of ifr so that the shared request keeps only the
  // interface name.
  auto setAddr = [&](unsigned long request, std::uint32_t a, const char* what) {
    ifreq r = ifr;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = a;
    std::memcpy(&r.ifr_addr, &sa, sizeof sa);
    if (::ioctl(sock, request, &r) != 0) fail(what);
  };
  ifreq m = ifr;
  m.ifr_mtu = mtu;
  if (::ioctl(sock, SIOCSIFMTU, &m) != 0) fail("SIOCSIFMTU");
  setAddr(SIOCSIFADDR, address, "SIOCSIFADDR");
  // A shift by 32 is undefined, so prefix 0 is handled apart; for prefix 24, ~0 << 8 gives
  // 0xFFFFFF00, stored in network order as 255.255.255.0.
  const std::uint32_t mask = prefix == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - prefix));
  setAddr(SIOCSIFNETMASK, mask, "SIOCSIFNETMASK");
  // The current flags are read first and IFF_UP is added, so the device's other flags stay as they
  // were.
  if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) fail("SIOCGIFFLAGS");
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) fail("SIOCSIFFLAGS");
  ::close(sock);
}

std::uint32_t parseAddress(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
    throw std::invalid_argument("not an IPv4 address: " + text);
  return a.s_addr;
}

std::string formatAddress(std::uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf);
}

}  // namespace vesk::backend
