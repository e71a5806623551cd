/*
 * Serves dial-up links from a single poll loop. run() waits on a signalfd, optionally standard
 * input, the TUN device, the listeners and every session. It then handles input, and afterwards
 * makes a pass that fires timers and flushes each session's out buffer. onFrame moves a session
 * from Hello to Auth to Up, or to Closing after a refusal; a Closing session is kept until its
 * answer is sent. Connected sessions are indexed by address in byAddress_, which fromTun uses to
 * route device packets. close() removes a session from both maps and destroys it, so no caller may
 * touch it afterwards.
 */
#include "dialpeer/DialPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Accounts.h"
#include "LoginAnswer.h"
#include "TunDevice.h"

namespace vesk::backend {

namespace wire = platform::dialwire;
using wire::FrameType;

namespace {

constexpr std::size_t kOutCap = 1024 * 1024;  // held back towards one slow link, then drop
constexpr std::uint32_t kFirstClient = 10;    // host part of the first address handed out

// The steady clock is used, so timers and deadlines do not jump when the wall clock is set.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* tunnelName(wire::Tunnel t) {
  return t == wire::Tunnel::L2tp ? "L2TP" : "PPTP";
}

// boundPort is read back with getsockname: it equals port unless port is 0, in which case it is
// the port the system picked.
int listenOn(const std::string& address, int port, int& boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = parseAddress(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen on " + address + ":" + std::to_string(port) + ": " + e);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  boundPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// One accepted connection. out holds encoded frames not yet sent, and run's write pass flushes it.
// deadline matters only outside Up; in Up, lastRx, nextKeepalive and dropAt drive the timers.
struct DialPeer::Session {
  enum class Phase { Hello, Auth, Up, Stalled, Closing };
  int fd = -1;
  long number = 0;
  std::string from;
  wire::Tunnel tunnel = wire::Tunnel::Pptp;  // of the port it came in on
  Phase phase = Phase::Hello;
  bool faulty = false;
  wire::FrameReader reader;
  std::string out;
  std::uint32_t address = 0;  // network order, once accepted
  std::string user;
  std::int64_t lastRx = 0;
  std::int64_t nextKeepalive = 0;
  std::int64_t deadline = 0;  // end of the handshake, or of the closing flush
  std::int64_t dropAt = 0;    // Drop fault: when the link is cut
};

std::optional<PeerFault> parsePeerFault(const std::string& text) {
  PeerFault f;
  try {
    if (text == "none") return f;
    if (text == "stall") {
      f.kind = PeerFault::Kind::Stall;
      return f;
    }
    if (text.rfind("refuse=", 0) == 0) {
      std::size_t used = 0;
      const int code = std::stoi(text.substr(7), &used);
      // The whole rest of the text must be a number: "refuse=691x" consumes 3 of 4 characters and
      // is rejected, and so is any code outside 600-999.
      if (used != text.size() - 7 || code < 600 || code > 999) return std::nullopt;
      f.kind = PeerFault::Kind::Refuse;
      f.code = static_cast<std::uint16_t>(code);
      return f;
    }
    if (text.rfind("drop=", 0) == 0) {
      std::size_t used = 0;
      const double seconds = std::stod(text.substr(5), &used);
      if (used != text.size() - 5 || seconds < 0 || seconds > 86400) return std::nullopt;
      f.kind = PeerFault::Kind::Drop;
      // Seconds become whole milliseconds: "drop=1.5" gives 1500.
      f.dropAfterMs = static_cast<int>(seconds * 1000);
      return f;
    }
  } catch (const std::exception&) {
    // A number that does not parse is an unknown fault, below.
  }
  return std::nullopt;
}

DialPeer::DialPeer(Store& store, PeerOptions options) : store_(store), options_(std::move(options)) {}

// Sessions, listeners and the device are closed here, so a peer left by an exception or after
// run() releases every descriptor.
DialPeer::~DialPeer() {
  for (auto& [fd, s] : sessions_) ::close(fd);
  for (auto& [fd, t] : listeners_) ::close(fd);
  if (tun_ >= 0) ::close(tun_);
}

std::string DialPeer::serverAddress() const {
  return formatAddress(htonl(ntohl(options_.poolBase) + 1));
}

void DialPeer::open() {
  // Clients start at host 10, so /28 leaves hosts .10 to .14 and a longer prefix would leave none.
  if (options_.poolPrefix < 16 || options_.poolPrefix > 28)
    throw std::runtime_error("the pool needs a prefix of 16-28");
  tun_ = openTun(options_.tunName);
  configureTun(options_.tunName, htonl(ntohl(options_.poolBase) + 1), options_.poolPrefix, wire::kLinkMtu);
  // The first address fixes each port, and later addresses reuse it, so that every address shares
  // one pair of ports. With port 0, the system's pick on the first address is then requested again
  // on the others.
  for (const auto& address : options_.listen) {
    int port = 0;
    listeners_.emplace_back(listenOn(address, pptpPort_ ? pptpPort_ : options_.pptpPort, port),
                            wire::Tunnel::Pptp);
    pptpPort_ = port;
    listeners_.emplace_back(listenOn(address, l2tpPort_ ? l2tpPort_ : options_.l2tpPort, port),
                            wire::Tunnel::L2tp);
    l2tpPort_ = port;
  }
}

void DialPeer::log(const std::string& line) const {
  if (options_.verbose) std::fprintf(stderr, "vesk-dialpeer: %s\n", line.c_str());
}

std::uint32_t DialPeer::allocate() {
  const std::uint32_t base = ntohl(options_.poolBase);
  // For /24, size is 256 and hosts 10 to 254 are tried in turn, skipping 255, the broadcast
  // address. The first address not in byAddress_ wins, and 0 means the pool is full.
  const std::uint32_t size = std::uint32_t{1} << (32 - options_.poolPrefix);
  for (std::uint32_t host = kFirstClient; host < size - 1; ++host) {
    const std::uint32_t a = htonl(base + host);
    if (!byAddress_.count(a)) return a;
  }
  return 0;
}

void DialPeer::accept(int listener, wire::Tunnel tunnel) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;  // the client gave up already, or no descriptors: it may dial again
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto s = std::make_unique<Session>();
  s->fd = fd;
  s->number = ++accepted_;
  s->from = formatAddress(from.sin_addr.s_addr) + ":" + std::to_string(ntohs(from.sin_port));
  s->tunnel = tunnel;
  // Links are numbered from 1 as they are accepted; with count 2, links 1 and 2 get the fault, and
  // with count 0 none do.
  s->faulty = options_.fault.kind != PeerFault::Kind::None &&
              (options_.fault.count < 0 || s->number <= options_.fault.count);
  s->lastRx = nowMs();
  s->deadline = s->lastRx + options_.handshakeTimeoutMs;
  // A stalled link is never answered, so only its handshake deadline in run() ends it.
  if (s->faulty && options_.fault.kind == PeerFault::Kind::Stall) s->phase = Session::Phase::Stalled;
  log("link " + std::to_string(s->number) + " from " + s->from + " (" + tunnelName(tunnel) + ")" +
      (s->faulty ? " gets the fault" : ""));
  sessions_[fd] = std::move(s);
}

void DialPeer::close(Session& s, const char* why) {
  log("link " + std::to_string(s.number) + " closed: " + why);
  // The address is released before the erase destroys the session, so byAddress_ never points at a
  // freed session.
  if (s.address) byAddress_.erase(s.address);
  ::close(s.fd);
  sessions_.erase(s.fd);  // s is gone now
}

void DialPeer::onFrame(Session& s, const wire::Frame& f) {
  using Phase = Session::Phase;
  // Refusing moves to Closing: run() closes the link once the fail frame has been sent, or after 2
  // seconds, whichever comes first.
  auto refuse = [&](std::uint16_t code, const std::string& why) {
    log("link " + std::to_string(s.number) + " refused with " + std::to_string(code) + ": " + why);
    s.out += wire::failFrame(code);
    s.phase = Phase::Closing;
    s.deadline = nowMs() + 2000;  // time to deliver the answer
  };
  switch (s.phase) {
    case Phase::Hello: {
      // A frame of another type is not parsed at all and counts as a missing hello.
      auto hello = f.type == FrameType::Hello ? wire::parseHello(f.payload) : std::nullopt;
      if (!hello) return close(s, "no hello");
      if (hello->version != wire::kVersion) return refuse(800, "version " + std::to_string(hello->version));
      if (hello->tunnel != static_cast<std::uint8_t>(s.tunnel))
        return refuse(800, "tunnel type of another port");
      s.out += wire::helloAckFrame();
      s.phase = Phase::Auth;
      return;
    }
    case Phase::Auth: {
      auto creds = f.type == FrameType::Auth ? wire::parseAuth(f.payload) : std::nullopt;
      if (!creds) return close(s, "no login");
      s.user = creds->user;
      if (s.faulty && options_.fault.kind == PeerFault::Kind::Refuse)
        return refuse(options_.fault.code, "fault for " + s.user);
      const auto check = checkAccount(store_, creds->user, creds->password, localTimeNow());
      // Every verdict other than Accepted is answered with 691.
      if (check.verdict != AccountVerdict::Accepted) return refuse(691, "account " + s.user);
      s.address = allocate();
      if (!s.address) return refuse(720, "pool exhausted");
      // From here, fromTun routes packets addressed to this link into its out buffer.
      byAddress_[s.address] = &s;
      const auto server = htonl(ntohl(options_.poolBase) + 1);
      s.out += wire::acceptFrame(s.address, server);
      s.phase = Phase::Up;
      s.nextKeepalive = nowMs() + options_.keepaliveMs;
      if (s.faulty && options_.fault.kind == PeerFault::Kind::Drop)
        s.dropAt = nowMs() + options_.fault.dropAfterMs;
      log("link " + std::to_string(s.number) + ": " + s.user + " up at " + formatAddress(s.address) + " (" +
          tunnelName(s.tunnel) + ")");
      return;
    }
    // Keepalives need no action, because onReadable has already refreshed lastRx. Data is written
    // to the device only if it is IPv4, at least 20 bytes long, and carries the link's own address
    // at bytes 12 to 15, both in network order. Any other data is dropped without a word.
    case Phase::Up:
      if (f.type == FrameType::Keepalive) return;
      if (f.type == FrameType::Bye) return close(s, "goodbye");
      if (f.type != FrameType::Data) return close(s, "unexpected frame");
      // Only the link's own address may send through it.
      if (f.payload.size() >= 20 && (static_cast<unsigned char>(f.payload[0]) >> 4) == 4 &&
          std::memcmp(f.payload.data() + 12, &s.address, 4) == 0) {
        if (::write(tun_, f.payload.data(), f.payload.size()) < 0) {
          // A full device queue drops the packet, as a busy line would.
        }
      }
      return;
    // Frames of stalled or closing links are ignored.
    case Phase::Stalled:
    case Phase::Closing:
      return;
  }
}

void DialPeer::onReadable(Session& s) {
  char buf[16384];
  const ssize_t n = ::read(s.fd, buf, sizeof buf);
  if (n == 0) return close(s, "end of stream");
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    return close(s, std::strerror(errno));
  }
  s.lastRx = nowMs();
  // A stalled link counts as alive, but its bytes are thrown away unparsed.
  if (s.phase == Session::Phase::Stalled) return;
  s.reader.feed(buf, static_cast<std::size_t>(n));
  // onFrame may close the session and destroy s, so the loop tests the map by the saved descriptor
  // before touching s again.
  const int fd = s.fd;
  while (sessions_.count(fd)) {
    wire::Frame f;
    std::string error;
    const auto r = s.reader.next(f, error);
    if (r == wire::FrameReader::Result::NeedMore) break;
    if (r == wire::FrameReader::Result::Error) return close(s, error.c_str());
    onFrame(s, f);
  }
}

void DialPeer::fromTun() {
  // The buffer is one byte larger than kMaxPacket, so a read that fills it shows the packet was
  // too large for a link and is skipped.
  std::string packet(wire::kMaxPacket + 1, '\0');
  // At most 64 packets are read per wake-up, so a busy device cannot keep the loop from serving
  // sockets and timers.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::read(tun_, packet.data(), packet.size());
    if (n <= 0) return;
    if (n < 20 || static_cast<std::size_t>(n) > wire::kMaxPacket) continue;
    std::uint32_t dst;
    // Bytes 16 to 19 hold the IPv4 destination, which is compared in network order with the keys
    // of byAddress_.
    std::memcpy(&dst, packet.data() + 16, 4);
    auto it = byAddress_.find(dst);
    if (it == byAddress_.end() || it->second->out.size() >= kOutCap) continue;
    it->second->out += wire::dataFrame(std::string_view(packet.data(), static_cast<std::size_t>(n)));
  }
}

int DialPeer::run(bool watchStdin) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGUSR1);
  // The signals are blocked, so they arrive only through the signalfd and are handled in the loop
  // rather than asynchronously.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));

  bool stopping = false;
  while (!stopping) {
    std::vector<pollfd> fds;
    fds.push_back({sfd, POLLIN, 0});
    // Slots 0 to 2 are fixed (signals, stdin, device), so the indices below stay valid; a
    // descriptor of -1 is ignored by poll.
    fds.push_back({watchStdin ? 0 : -1, POLLIN, 0});
    fds.push_back({tun_, POLLIN, 0});
    for (auto& [fd, t] : listeners_) fds.push_back({fd, POLLIN, 0});
    const std::size_t firstSession = fds.size();
    // The loop wakes at least once a second, and earlier if a keepalive, a dead-link check, a drop
    // or a deadline falls due.
    std::int64_t wake = nowMs() + 1000;
    for (auto& [fd, s] : sessions_) {
      fds.push_back({fd, static_cast<short>(POLLIN | (s->out.empty() ? 0 : POLLOUT)), 0});
      if (s->phase == Session::Phase::Up) {
        wake = std::min({wake, s->nextKeepalive, s->lastRx + options_.deadAfterMs});
        if (s->dropAt) wake = std::min(wake, s->dropAt);
      } else {
        wake = std::min(wake, s->deadline);
      }
    }
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, wake - nowMs()));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si{};
      while (::read(sfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGUSR1) {
          // The connected sessions are collected first, because close() erases from sessions_ and
          // would invalidate the iteration.
          std::vector<Session*> up;
          for (auto& [fd, s] : sessions_)
            if (s->phase == Session::Phase::Up) up.push_back(s.get());
          for (auto* s : up) close(*s, "cut (SIGUSR1)");
        } else {
          stopping = true;
        }
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char c;
      if (::read(0, &c, 1) <= 0) stopping = true;
    }
    if (fds[2].revents & POLLIN) fromTun();
    for (std::size_t i = 3; i < firstSession; ++i) {
      // Listeners sit at slot 3 onwards in the order of listeners_, so slot i belongs to
      // listeners_[i - 3].
      if (fds[i].revents & POLLIN) accept(listeners_[i - 3].first, listeners_[i - 3].second);
    }
    for (std::size_t i = firstSession; i < fds.size(); ++i) {
      // A session may have been closed by an earlier handler in this round, so it is looked up
      // again by its descriptor.
      auto it = sessions_.find(fds[i].fd);
      if (it == sessions_.end()) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) onReadable(*it->second);
    }

    // Writes and timers.
    const std::int64_t now = nowMs();
    // The descriptors are copied first, because close() erases sessions from the map while this
    // pass runs.
    std::vector<int> fdsNow;
    for (auto& [fd, s] : sessions_) fdsNow.push_back(fd);
    for (int fd : fdsNow) {
      auto it = sessions_.find(fd);
      if (it == sessions_.end()) continue;
      Session& s = *it->second;
      if (s.phase == Session::Phase::Up) {
        if (s.dropAt && now >= s.dropAt) {
          close(s, "cut (drop fault)");
          continue;
        }
        if (now - s.lastRx >= options_.deadAfterMs) {
          close(s, "silent peer");
          continue;
        }
        if (now >= s.nextKeepalive) {
          s.out += wire::keepaliveFrame();
          s.nextKeepalive = now + options_.keepaliveMs;
        }
      } else if (now >= s.deadline) {
        close(s, s.phase == Session::Phase::Closing ? "answer delivered" : "handshake time-out");
        continue;
      }
      if (!s.out.empty()) {
        const ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial send leaves the rest in out for a later round; EAGAIN and EINTR just wait.
        if (n > 0) s.out.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          close(s, "write failed");
          continue;
        }
      }
      if (s.phase == Session::Phase::Closing && s.out.empty()) close(s, "answer delivered");
    }
  }

  // Connected links hear goodbye; the rest just ends.
  for (auto& [fd, s] : sessions_) {
    // Only connected links get a goodbye; each gets one non-blocking attempt, and the destructor
    // closes the sockets.
    if (s->phase != Session::Phase::Up) continue;
    const std::string bye = wire::byeFrame();
    if (::send(fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      // The client notices the closed connection instead.
    }
  }
  ::close(sfd);
  return 0;
}

}  // namespace vesk::backend
