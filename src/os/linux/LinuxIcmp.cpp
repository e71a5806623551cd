#include "os/linux/LinuxIcmp.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "os/linux/PlatformLog.h"

namespace vesk::platform {

namespace {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeader = 8;

std::uint16_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (; n > 1; p += 2, n -= 2) sum += (std::uint32_t{p[0]} << 8) | p[1];
  if (n) sum += std::uint32_t{p[0]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::int64_t ns(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t sendFailureStatus(int err) {
  switch (err) {
    case ENETUNREACH:
      return kIpDestNetUnreachable;
    case EHOSTUNREACH:
      return kIpDestHostUnreachable;
    default:
      return kIpGeneralFailure;
  }
}

// A raw socket sees every ICMP message of the host; our identifier tells ours apart. Distinct
// per handle so that parallel probes in one process do not take each other's replies.
std::uint16_t nextRawId() {
  static std::atomic<std::uint32_t> counter{0};
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(::getpid()) * 251u + counter++);
}

}  // namespace

std::unique_ptr<LinuxIcmpHandle> LinuxIcmpHandle::open(IcmpSocketKind kind) {
  int fd = -1;
  bool raw = false;
  if (kind != IcmpSocketKind::Raw) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) platformLog("icmp: no ping socket (" + std::string(std::strerror(errno)) + ")");
  }
  if (fd < 0 && kind != IcmpSocketKind::Ping) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = fd >= 0;
    if (fd < 0) platformLog("icmp: no raw socket (" + std::string(std::strerror(errno)) + ")");
  }
  if (fd < 0) return nullptr;

  // Receive times from the kernel: our own wake-up delay stays out of the round-trip time.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (raw) {
    // Only echo replies wake us; errors and others' requests are not for this handle.
    icmp_filter filter{};
    filter.data = ~(1u << kEchoReply);
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  return std::unique_ptr<LinuxIcmpHandle>(new LinuxIcmpHandle(fd, raw, raw ? nextRawId() : 0));
}

LinuxIcmpHandle::~LinuxIcmpHandle() {
  ::close(fd_);
}

std::uint32_t LinuxIcmpHandle::sendEcho(std::uint32_t destination, std::string_view payload,
                                        const IpOptions& options, IcmpEchoReply& reply,
                                        std::uint32_t timeoutMs) {
  reply = IcmpEchoReply{};
  reply.address = destination;
  if (destination == 0 || destination == 0xFFFFFFFFu) {
    reply.status = kIpBadDestination;
    return 0;
  }
  int ttl = options.ttl, tos = options.tos;
  ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  ::setsockopt(fd_, IPPROTO_IP, IP_TOS, &tos, sizeof tos);

  const std::uint16_t seq = ++sequence_;
  std::vector<std::uint8_t> packet(kIcmpHeader + payload.size());
  packet[0] = kEchoRequest;
  packet[4] = static_cast<std::uint8_t>(id_ >> 8);
  packet[5] = static_cast<std::uint8_t>(id_);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq);
  std::memcpy(packet.data() + kIcmpHeader, payload.data(), payload.size());
  // A ping socket puts in its identifier and sums again; a raw socket sends what we give.
  std::uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  const std::int64_t steadyStart = steadyNs();
  const std::int64_t deadline = steadyStart + std::int64_t{timeoutMs} * 1'000'000;
  timespec sentAt{};
  ::clock_gettime(CLOCK_REALTIME, &sentAt);  // the clock of the kernel's receive stamps
  if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    reply.status = sendFailureStatus(errno);
    platformLog("icmp: send failed (" + std::string(std::strerror(errno)) + ")");
    return 0;
  }

  // Room for an IP header with options in front of an echo of our own size.
  std::vector<std::uint8_t> buf(packet.size() + 60 + 64);
  alignas(cmsghdr) char control[256];
  while (true) {
    std::int64_t left = deadline - steadyNs();
    if (left <= 0) break;
    pollfd pfd{fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;

    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) continue;  // EAGAIN after a spurious wake, or a queued error: keep waiting
    const std::int64_t steadyEnd = steadyNs();

    const std::uint8_t* icmp = buf.data();
    std::size_t len = static_cast<std::size_t>(n);
    if (raw_) {  // raw sockets deliver the IP header too
      if (len < 20) continue;
      std::size_t ihl = std::size_t{buf[0] & 0x0Fu} * 4;
      if (ihl < 20 || len < ihl) continue;
      icmp += ihl;
      len -= ihl;
    }
    if (len < kIcmpHeader || icmp[0] != kEchoReply || icmp[1] != 0) continue;
    if (((icmp[6] << 8) | icmp[7]) != seq) continue;
    if (raw_ && ((icmp[4] << 8) | icmp[5]) != id_) continue;

    std::int64_t rttNs = steadyEnd - steadyStart;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
        timespec rx;
        std::memcpy(&rx, CMSG_DATA(c), sizeof rx);
        std::int64_t k = ns(rx) - ns(sentAt);
        // A wall clock that stepped meanwhile gives nonsense; our own measure stands then.
        if (k >= 0 && k <= rttNs) rttNs = k;
      }
    }
    reply.address = from.sin_addr.s_addr;
    reply.status = kIpSuccess;
    reply.roundTripTime = static_cast<std::uint32_t>(rttNs / 1'000'000);
    reply.dataSize = static_cast<std::uint16_t>(len - kIcmpHeader);
    return 1;
  }
  reply.status = kIpReqTimedOut;
  return 0;
}

std::unique_ptr<IcmpHandle> LinuxIcmp::createFile() {
  return LinuxIcmpHandle::open(kind_);
}

}  // namespace vesk::platform
