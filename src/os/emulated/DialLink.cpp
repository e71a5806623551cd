/*
 * Runs one emulated dial-up connection on its own thread, reporting each connection state through
 * the progress callback and the mutex-guarded status. The constructor starts run(), which paces
 * the states, opens a stream through the DialHost, exchanges a hello and the credentials as
 * frames, brings up the point-to-point interface and then relays IP packets between it and the
 * stream until a drop or a stop. The destructor signals the eventfd and joins the thread. Every
 * wait polls that eventfd beside its own descriptor, so a stop ends any phase promptly. Failures
 * while dialling reach the callback with an error code; a drop of a connected link shows only in
 * the status.
 */
#include "os/emulated/DialLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "os/emulated/RasErrors.h"

namespace vesk::platform::emulated {

namespace {

using dialwire::Frame;
using dialwire::FrameReader;
using dialwire::FrameType;

// What a connected link may hold back towards a slow peer before it drops packets, as a full
// line would.
constexpr std::size_t kOutCap = 256 * 1024;
// Packets taken from the interface per wake-up, so the socket side is served in between.
constexpr int kPacketsPerTurn = 64;

// Monotonic milliseconds; every deadline and pace in this file is measured on this clock.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds left until deadline, clamped at zero so poll never receives a negative (infinite)
// timeout.
int remaining(std::int64_t deadline) {
  return static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

DialLink::DialLink(DialHost& host, DialTarget target, DialTiming timing, Progress progress)
    : host_(host), target_(std::move(target)), timing_(timing), progress_(std::move(progress)) {
  // The eventfd is never read, so once signalled it stays readable and every later poll or
  // stopRequested sees the stop.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) throw std::runtime_error("eventfd failed");
  try {
    // The thread starts last because run() uses every member set above; if it cannot start, the
    // destructor will not run, so the descriptor is closed here.
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    ::close(stopFd_);
    throw;
  }
}

DialLink::~DialLink() {
  std::uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
    // Only an overflowing counter refuses the write, and then the signal is already set.
  }
  // Joined before the close so the thread never polls a closed or reused descriptor.
  thread_.join();
  ::close(stopFd_);
}

DialLink::Status DialLink::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

bool DialLink::stopRequested() const {
  // A zero timeout makes this a pure check of the stop signal.
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Returns false when a stop arrives during the pace wait; callers then abandon the dial without
// reporting an error.
bool DialLink::step(std::uint32_t state) {
  // The pace counts from the previous state, so the time the network took is part of it.
  const std::int64_t due = lastStep_ + timing_.paceMs;
  pollfd p{stopFd_, POLLIN, 0};
  while (nowMs() < due) {
    // Example: paceMs 500 and the previous step 200 ms ago leave about 300 ms to sleep, broken
    // early by the stop descriptor.
    const int r = ::poll(&p, 1, remaining(due));
    if (r > 0) return false;
    // EINTR retries the wait; any other poll error skips the rest of the pace rather than
    // spinning.
    if (r < 0 && errno != EINTR) break;
  }
  if (stopRequested()) return false;
  lastStep_ = nowMs();
  {
    std::lock_guard lock(mu_);
    status_.state = state;
    // Connected is derived from the state, so both change together under the lock.
    status_.connected = state == rasstate::kConnected;
  }
  progress_(state, 0);
  return true;
}

void DialLink::fail(std::uint32_t error) {
  // A stop in progress suppresses the error report, so a cancelled dial is not reported as a
  // failure.
  if (stopRequested()) return;
  std::uint32_t state;
  {
    std::lock_guard lock(mu_);
    status_.error = error;
    // The error is reported against the last state reached by step.
    state = status_.state;
  }
  progress_(state, error);
}

std::uint32_t DialLink::handshakeFailure() const {
  // The code reported when the peer answers badly during the handshake depends on the tunnel type.
  return target_.tunnel == dialwire::Tunnel::L2tp ? rascode::kL2tpNegotiation : rascode::kPortDisconnected;
}

DialLink::Io DialLink::readFrame(int fd, FrameReader& reader, Frame& frame, std::int64_t deadline) {
  char buf[4096];
  while (true) {
    std::string error;
    switch (reader.next(frame, error)) {
      case FrameReader::Result::Frame:
        // Keepalives may arrive at any time and are never the answer being waited for.
        if (frame.type == FrameType::Keepalive) continue;
        return Io::Ok;
      case FrameReader::Result::Error:
        return Io::Bad;
      case FrameReader::Result::NeedMore:
        break;
    }
    const int left = remaining(deadline);
    if (left <= 0) return Io::TimedOut;
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int r = ::poll(p, 2, left);
    if (r < 0 && errno != EINTR) return Io::Closed;
    // A zero result (timed out) or EINTR loops back; the deadline check above then returns
    // TimedOut.
    if (r <= 0) continue;
    if (p[1].revents) return Io::Stopped;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return Io::Closed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Io::Closed;
    }
    reader.feed(buf, static_cast<std::size_t>(n));
  }
}

DialLink::Io DialLink::writeAll(int fd, const std::string& bytes, std::int64_t deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN and EINTR fall through to wait for writability; other send errors end the write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Io::Closed;
    const int left = remaining(deadline);
    // With a deadline of now, a blocked write gives up at once instead of waiting.
    if (left <= 0) return Io::TimedOut;
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    const int r = ::poll(p, 2, left);
    if (r > 0 && p[1].revents) return Io::Stopped;
  }
  return Io::Ok;
}

std::optional<std::uint32_t> DialLink::exchange(int fd, FrameReader& reader, const std::string& request,
                                                FrameType expected, Frame& answer) {
  // Each half gets its own answerTimeoutMs, so a slow write does not shorten the wait for the
  // answer.
  Io io = writeAll(fd, request, nowMs() + timing_.answerTimeoutMs);
  if (io == Io::Ok) io = readFrame(fd, reader, answer, nowMs() + timing_.answerTimeoutMs);
  // nullopt means stopped; callers turn it into outcome 0, which reports nothing.
  if (io == Io::Stopped) return std::nullopt;
  if (io == Io::Ok && answer.type == expected) return 0;
  if (io == Io::Ok && answer.type == FrameType::Fail) {
    auto code = dialwire::parseFail(answer.payload);
    // Only codes 600 to 999 are passed on; a missing or out-of-range code becomes the tunnel's
    // handshake failure.
    if (code && *code >= 600 && *code <= 999) return *code;
  }
  return handshakeFailure();
}

void DialLink::run() {
  // Backdating by one pace makes the first step due immediately.
  lastStep_ = nowMs() - timing_.paceMs;  // the first state goes out at once
  if (!step(rasstate::kOpenPort) || !step(rasstate::kPortOpened) || !step(rasstate::kConnectDevice)) return;
  // A target without a tunnel type fails after the first three states have already been shown.
  if (!target_.tunnel) return fail(rascode::kVpnFailed);
  // Only dotted quads are dialled; a host name is reported as not resolved.
  if (!dialwire::parseDottedQuad(target_.address)) return fail(rascode::kNameNotResolved);

  StreamResult stream = host_.connectStream(target_.address, target_.port, timing_.connectTimeoutMs, stopFd_);
  // A stop during connect ends the thread silently; the stream result then carries no descriptor
  // to close.
  if (stream.stopped) return;
  if (stream.fd < 0) {
    return fail(target_.tunnel == dialwire::Tunnel::L2tp ? rascode::kL2tpNegotiation : rascode::kVpnFailed);
  }
  int fd = stream.fd;
  // Every wait below is a poll, so the stream must never block.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  FrameReader reader;
  std::unique_ptr<LinkDevice> device;
  std::uint32_t outcome = 0;  // error code of a failure or drop; 0 after hang-up
  bool dialling = true;
  Frame frame;

  // One pass; a break leaves with `outcome` set (or 0 when hang-up began).
  do {
    if (!step(rasstate::kDeviceConnected)) break;
    auto answer = exchange(fd, reader, dialwire::helloFrame(*target_.tunnel), FrameType::HelloAck, frame);
    // A Fail answer yields its code, a stop yields 0, and either leaves the loop.
    if (!answer || *answer != 0) {
      outcome = answer.value_or(0);
      break;
    }
    auto version = dialwire::parseHelloAck(frame.payload);
    if (!version || *version != dialwire::kVersion) {
      outcome = handshakeFailure();
      break;
    }

    if (!step(rasstate::kAllDevicesConnected) || !step(rasstate::kAuthenticate)) break;
    answer =
        exchange(fd, reader, dialwire::authFrame(target_.user, target_.password), FrameType::Accept, frame);
    if (!answer || *answer != 0) {
      outcome = answer.value_or(0);
      break;
    }
    auto addresses = dialwire::parseAccept(frame.payload);
    if (!addresses) {
      outcome = handshakeFailure();
      break;
    }
    if (!step(rasstate::kAuthenticated)) break;

    LinkConfig config;
    config.local = dialwire::dottedQuad(addresses->client);
    config.peer = dialwire::dottedQuad(addresses->server);
    config.carrier = target_.address;
    config.mtu = dialwire::kLinkMtu;
    config.defaultRoute = target_.defaultRoute;
    config.description = target_.description;
    std::string why;
    device = host_.bringUp(config, why);
    if (!device) {
      outcome = rascode::kPortNotAvailable;
      break;
    }
    {
      // Addresses and device name are published before the Projected and Connected steps, so a
      // reader who sees Connected also finds them.
      std::lock_guard lock(mu_);
      status_.clientIp = config.local;
      status_.serverIp = config.peer;
      status_.device = device->name();
    }
    if (!step(rasstate::kProjected) || !step(rasstate::kConnected)) break;
    // From here, failures count as drops of a connected link, not dial failures.
    dialling = false;
    // relay returns 0 only on a stop; every other exit carries an error code.
    outcome = relay(fd, *device, reader);
  } while (false);

  // Teardown: the interface goes first, then the status tells of the drop, then the stream
  // closes; whoever sees one of these finds the ones before done.
  device.reset();
  // A stop during relay sends a Bye frame so the peer ends the link.
  if (outcome == 0 && !dialling) {
    // Hang-up of a connected link: tell the peer, without waiting for a slow one.
    if (writeAll(fd, dialwire::byeFrame(), nowMs()) != Io::Ok) {
      // The peer notices the closed connection instead.
    }
  }
  // A dropped connected link is recorded only in the status; the progress callback is not called.
  if (outcome != 0 && !dialling) {
    std::lock_guard lock(mu_);
    status_.state = rasstate::kDisconnected;
    status_.error = outcome;
    status_.connected = false;
    status_.device.clear();
  }
  closeFd(fd);
  // fail runs after the stream is closed, and only for failures before Connected.
  if (outcome != 0 && dialling) fail(outcome);
}

std::uint32_t DialLink::relay(int fd, LinkDevice& device, FrameReader& reader) {
  std::string out;
  std::int64_t lastRx = nowMs();
  // The first keepalive goes out one keepaliveMs after relay starts; any received bytes reset the
  // dead timer.
  std::int64_t nextKeepalive = lastRx + timing_.keepaliveMs;
  // One byte larger than the biggest allowed packet, so a read returning kMaxPacket + 1 bytes
  // shows that the packet is too large.
  std::string packet(dialwire::kMaxPacket + 1, '\0');
  char buf[16384];
  while (true) {
    const std::int64_t now = nowMs();
    if (now - lastRx >= timing_.deadAfterMs) return rascode::kVpnInterrupted;
    if (now >= nextKeepalive) {
      out += dialwire::keepaliveFrame();
      nextKeepalive = now + timing_.keepaliveMs;
    }
    if (!out.empty()) {
      // Non-blocking send of whatever is queued; the unsent rest stays in out for the next turn.
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return rascode::kVpnInterrupted;
    }
    // Writability is asked for only while output is pending, and interface packets are read only
    // while the queue is under kOutCap.
    pollfd p[3] = {{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                   {device.fd(), static_cast<short>(out.size() < kOutCap ? POLLIN : 0), 0},
                   {stopFd_, POLLIN, 0}};
    // Example: keepaliveMs 10000 and deadAfterMs 30000 wake after at most 10 s to send a
    // keepalive; the dead check at the top runs on each wake.
    const std::int64_t wake = std::min(nextKeepalive, lastRx + timing_.deadAfterMs);
    const int r = ::poll(p, 3, remaining(wake));
    if (r < 0 && errno != EINTR) return rascode::kVpnInterrupted;
    // Timeouts and EINTR return to the top, where the dead check and keepalive run.
    if (r <= 0) continue;
    if (p[2].revents) return 0;

    // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and ends the
    // relay.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) return rascode::kVpnInterrupted;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return rascode::kVpnInterrupted;
      if (n > 0) {
        lastRx = nowMs();
        reader.feed(buf, static_cast<std::size_t>(n));
        Frame frame;
        std::string error;
        while (true) {
          const auto res = reader.next(frame, error);
          if (res == FrameReader::Result::NeedMore) break;
          if (res == FrameReader::Result::Error) return rascode::kVpnInterrupted;
          if (frame.type == FrameType::Bye) return rascode::kRemoteDisconnection;
          if (frame.type == FrameType::Keepalive) continue;
          // Any frame type other than Data, Keepalive or Bye in this phase is treated as a broken
          // link.
          if (frame.type != FrameType::Data) return rascode::kVpnInterrupted;
          // Only IPv4 reaches the interface; anything else from the peer is dropped here.
          if (frame.payload.size() < 20 || (static_cast<unsigned char>(frame.payload[0]) >> 4) != 4) continue;
          if (::write(device.fd(), frame.payload.data(), frame.payload.size()) < 0) {
            // A full interface queue drops the packet, as a busy line would.
          }
        }
      }
    }
    if (p[1].revents & POLLIN) {
      // The queue can exceed kOutCap by at most one frame, because the cap is checked before each
      // read.
      for (int i = 0; i < kPacketsPerTurn && out.size() < kOutCap; ++i) {
        const ssize_t n = ::read(device.fd(), packet.data(), packet.size());
        // Zero or an error (usually EAGAIN) means the interface has no more packets this turn.
        if (n <= 0) break;
        // Larger than the link's MTU allows: not ours to carry.
        if (static_cast<std::size_t>(n) > dialwire::kMaxPacket) continue;
        out += dialwire::dataFrame(std::string_view(packet.data(), static_cast<std::size_t>(n)));
      }
    }
  }
}

}  // namespace vesk::platform::emulated
