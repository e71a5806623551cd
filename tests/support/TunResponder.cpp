/*
 * Answers ICMP echo requests that arrive on a TUN device, each after a chosen delay. openTunIn
 * creates and configures the device inside the namespace on a short-lived thread. The constructor
 * then starts run on a thread of its own, which turns each request for a listed host into a reply
 * and holds it in a time-ordered queue until it is due. The destructor wakes that thread through
 * an eventfd and joins it before closing the descriptors.
 */
#include "support/TunResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>

namespace vesk::test {

namespace {

// Reads errno when it is built, so it must be called right after the failing call.
std::runtime_error sysError(const std::string& what) {
  return std::runtime_error("TunResponder: " + what + ": " + std::strerror(errno));
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The ones'-complement sum of big-endian 16-bit words, with an odd last byte padded with zero,
// folded and inverted. For example, the words 0xFFFF and 0x0001 sum to 0x10000, fold to 0x0001 and
// give 0xFFFE.
std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (; n > 1; p += 2, n -= 2) sum += (std::uint32_t{p[0]} << 8) | p[1];
  if (n) sum += std::uint32_t{p[0]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Interface ioctls go through any socket of the namespace.
void ifaceIoctl(int sock, unsigned long request, ifreq& ifr, const char* what) {
  if (::ioctl(sock, request, &ifr) < 0) throw sysError(what);
}

sockaddr_in inAddr(const char* dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

// Opens the TUN device in the namespace and configures it there. setns moves only the calling
// thread, so this runs on a thread of its own; the descriptor keeps its device afterwards.
int openTunIn(const std::string& netns, const std::string& device) {
  int fd = -1;
  std::exception_ptr error;
  // Everything is captured by reference, which holds because of the join below; an exception is
  // carried back to the caller's thread.
  std::thread t([&] {
    int sock = -1;
    try {
      if (!netns.empty()) {
        int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) throw sysError("open namespace " + netns);
        int r = ::setns(ns, CLONE_NEWNET);
        ::close(ns);
        if (r < 0) throw sysError("setns " + netns);
      }
      fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) throw sysError("open /dev/net/tun");
      ifreq ifr{};
      // IFF_NO_PI drops the packet-information prefix, so each read in run starts at the IP
      // header.
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);
      ifaceIoctl(fd, TUNSETIFF, ifr, "TUNSETIFF");

      sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (sock < 0) throw sysError("socket");
      sockaddr_in addr = inAddr("198.18.0.1"), mask = inAddr("255.254.0.0");
      std::memcpy(&ifr.ifr_addr, &addr, sizeof addr);
      ifaceIoctl(sock, SIOCSIFADDR, ifr, "SIOCSIFADDR");
      std::memcpy(&ifr.ifr_netmask, &mask, sizeof mask);
      ifaceIoctl(sock, SIOCSIFNETMASK, ifr, "SIOCSIFNETMASK");
      // The flags are read first so that setting IFF_UP keeps whatever else is set.
      ifaceIoctl(sock, SIOCGIFFLAGS, ifr, "SIOCGIFFLAGS");
      ifr.ifr_flags |= IFF_UP;
      ifaceIoctl(sock, SIOCSIFFLAGS, ifr, "SIOCSIFFLAGS");
    } catch (...) {
      error = std::current_exception();
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (sock >= 0) ::close(sock);
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return fd;
}

}  // namespace

TunResponder::TunResponder(const std::string& netns, const std::string& device, std::vector<Host> hosts)
    : hosts_(std::move(hosts)) {
  tun_ = openTunIn(netns, device);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(tun_);
    throw sysError("eventfd");
  }
  thread_ = std::thread([this] { run(); });
}

TunResponder::~TunResponder() {
  std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // An eventfd write only fails on overflow; the thread is woken either way.
  }
  // Joined before the descriptors close, so the thread never polls or writes a closed one.
  thread_.join();
  ::close(wake_);
  ::close(tun_);
}

void TunResponder::run() {
  // The delays are what the tests measure: wake on time even when the machine is busy.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  sched_param sp{};
  sp.sched_priority = 10;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &sp);  // best effort

  // Listed addresses that do not parse are skipped, and with a repeated address the later host
  // wins. The pointers stay valid because hosts_ is not changed after construction.
  std::map<std::uint32_t, const Host*> byAddress;  // network order
  for (const auto& h : hosts_) {
    in_addr a{};
    if (::inet_pton(AF_INET, h.address.c_str(), &a) == 1) byAddress[a.s_addr] = &h;
  }
  // Equal times keep insertion order, since multimap places a new key after its equals.
  std::multimap<std::int64_t, std::vector<std::uint8_t>> due;  // steady ns -> reply packet
  std::vector<std::uint8_t> buf(65536);

  auto send = [&](const std::vector<std::uint8_t>& p) {
    if (::write(tun_, p.data(), p.size()) < 0) {
      // A full queue drops the reply, as a lossy link would.
    }
  };

  while (true) {
    std::int64_t now = nowNs();
    while (!due.empty() && due.begin()->first <= now) {
      send(due.begin()->second);
      due.erase(due.begin());
    }
    timespec timeout{};
    timespec* tp = nullptr;
    // With nothing queued the timeout stays null, and ppoll waits only for a packet or the stop
    // signal.
    if (!due.empty()) {
      std::int64_t left = due.begin()->first - now;
      timeout.tv_sec = left / 1'000'000'000;
      timeout.tv_nsec = left % 1'000'000'000;
      tp = &timeout;
    }
    pollfd fds[2] = {{tun_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::ppoll(fds, 2, tp, nullptr);
    if (r < 0 && errno != EINTR) return;
    // A wake from the eventfd ends the thread; a timeout or an interruption goes round again to
    // send what is due.
    if (fds[1].revents) return;
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;

    ssize_t n;
    // The device is non-blocking, so this drains every queued packet and stops when read fails
    // with EAGAIN.
    while ((n = ::read(tun_, buf.data(), buf.size())) > 0) {
      const std::uint8_t* ip = buf.data();
      std::size_t len = static_cast<std::size_t>(n);
      if (len < 20 || (ip[0] >> 4) != 4 || ip[9] != 1) continue;  // IPv4 ICMP only
      // ihl counts 32-bit words, so 5 gives 20 bytes. total must also cover the 8-byte ICMP
      // header, whose first byte is the type, 8 for an echo request.
      std::size_t ihl = std::size_t{ip[0] & 0x0Fu} * 4;
      std::size_t total = (std::size_t{ip[2]} << 8) | ip[3];
      if (ihl < 20 || total > len || total < ihl + 8 || ip[ihl] != 8) continue;  // echo request
      // Counted before the host lookup, so requests to unlisted hosts count too.
      ++requests_;
      std::uint32_t dst;
      std::memcpy(&dst, ip + 16, 4);
      auto it = byAddress.find(dst);
      if (it == byAddress.end()) continue;

      std::vector<std::uint8_t> reply(ip, ip + total);
      std::uint8_t* rip = reply.data();
      std::uint8_t* icmp = rip + ihl;
      // Swaps the source address (bytes 12–15) with the destination (bytes 16–19), so the reply
      // comes from the probed host.
      std::swap_ranges(rip + 12, rip + 16, rip + 16);
      rip[8] = 64;
      // The checksum field is zeroed before summing, since it lies inside the bytes summed.
      put16(rip + 10, 0);
      put16(rip + 10, checksum(rip, ihl));
      // Type 0 is an echo reply; identifier, sequence and data stay as received so the sender can
      // match it.
      icmp[0] = 0;
      put16(icmp + 2, 0);
      put16(icmp + 2, checksum(icmp, total - ihl));
      if (it->second->decoy) {
        std::vector<std::uint8_t> stale = reply;
        std::uint8_t* sicmp = stale.data() + ihl;
        sicmp[6] ^= 0x80;  // another sequence number
        put16(sicmp + 2, 0);
        put16(sicmp + 2, checksum(sicmp, total - ihl));
        // Byte 6 is the high byte of the ICMP sequence number. The altered copy goes out at once,
        // ahead of the delayed true reply.
        send(stale);
      }
      // For example, a delayMs of 50 schedules the reply 50,000,000 ns after it was read.
      due.emplace(nowNs() + std::int64_t{it->second->delayMs} * 1'000'000, std::move(reply));
    }
  }
}

}  // namespace vesk::test
