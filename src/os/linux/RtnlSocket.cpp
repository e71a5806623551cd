/*
 * Opens and binds one rtnetlink socket through libmnl and sizes its buffers. It then runs three
 * exchanges over it: dump, request and batch. Each exchange builds its messages in out_, sends
 * them with sendBuffer (which retries on EINTR), reads datagrams into buf_ with receive, and
 * matches answers by sequence number. Every message takes a fresh number from nextSeq_. dump and
 * request skip any answer whose number differs, and batch skips any outside its own range. When
 * opening fails, nl_ stays null and openError_ is set, and every exchange returns that error
 * without touching out_.
 */
#include "os/linux/RtnlSocket.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "os/linux/PlatformLog.h"

namespace vesk::platform {

namespace {

// Dump datagrams never exceed 32 KiB (the kernel caps them there).
constexpr std::size_t kReceiveBuffer = 64 * 1024;
// Large sends need large contiguous kernel buffers; 64 KiB (about a thousand routes) keeps the
// allocation cheap while the syscall count stays tiny.
constexpr std::size_t kSendCap = 64 * 1024;
// Kernel memory one small answer costs in the receive queue (skb overhead included), rounded up.
constexpr std::size_t kAnswerCost = 1024;
// Bounds each single wait for a datagram. On expiry, dump and request end with ETIMEDOUT, and
// batch treats its answers as lost.
constexpr int kAnswerTimeoutMs = 5000;

int setIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

// Yields 0 when the query fails, so the constructor then falls back to its floors of 16 answers
// and 4 * kMaxMessage bytes.
int getIntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : 0;
}

}  // namespace

// On an open failure the constructor returns before sizing out_, so out_ stays empty and
// sendLimit_ stays 0. Every exchange checks nl_ first.
RtnlSocket::RtnlSocket() : buf_(kReceiveBuffer) {
  nl_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (nl_ == nullptr || mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0) {
    // EIO keeps openError_ nonzero when errno was not set, since 0 would report a usable socket.
    openError_ = errno ? errno : EIO;
    if (nl_) mnl_socket_close(nl_);
    nl_ = nullptr;
    platformLog(std::string("rtnetlink: cannot open: ").append(std::strerror(openError_)));
    return;
  }
  portId_ = mnl_socket_get_portid(nl_);
  const int fd = mnl_socket_get_fd(nl_);
  // Failures of a batch come back in the receive queue; a larger queue allows larger sends.
  // FORCE works with CAP_NET_ADMIN (which route changes need anyway), else the plain limit.
  constexpr int kWantReceive = 4 * 1024 * 1024;
  if (setIntOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, kWantReceive) != 0)
    setIntOption(fd, SOL_SOCKET, SO_RCVBUF, kWantReceive);
  // Failure answers without a copy of the request: smaller, so more fit in the queue.
  setIntOption(fd, SOL_NETLINK, NETLINK_CAP_ACK, 1);
  // The sizes are read back because the kernel may adjust or cap what was asked for. A failed or
  // negative read counts as 0.
  const auto receiveRoom = static_cast<std::size_t>(std::max(getIntOption(fd, SOL_SOCKET, SO_RCVBUF), 0));
  const auto sendRoom = static_cast<std::size_t>(std::max(getIntOption(fd, SOL_SOCKET, SO_SNDBUF), 0));
  // With a receive buffer of 212992 bytes, one send may carry 208 messages. With 8000 bytes it
  // would be 7, which is raised to the floor of 16.
  answersPerSend_ = std::max<std::size_t>(16, receiveRoom / kAnswerCost);
  // Keeps 256 bytes of the send buffer as headroom, then clamps to between 2048 and 65536 bytes.
  // For example, 212992 becomes 212736 and is capped to 65536, while 1000 becomes 744 and is
  // raised to 2048.
  sendLimit_ = std::clamp<std::size_t>(sendRoom > 256 ? sendRoom - 256 : 0, 4 * kMaxMessage, kSendCap);
  out_.resize(sendLimit_);
}

RtnlSocket::~RtnlSocket() {
  if (nl_) mnl_socket_close(nl_);
}

// Sends the whole buffer as one datagram. Returns 0, or the errno of the first failure that is not
// EINTR.
int RtnlSocket::sendBuffer(const char* data, std::size_t len) {
  for (;;) {
    if (mnl_socket_sendto(nl_, data, len) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

long RtnlSocket::receive(int timeoutMs) {
  const int fd = mnl_socket_get_fd(nl_);
  for (;;) {
    // MSG_TRUNC makes recv report the datagram's full length. A datagram longer than buf_ is
    // therefore reported as -EMSGSIZE instead of being parsed in part.
    ssize_t n = ::recv(fd, buf_.data(), buf_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) return n > static_cast<ssize_t>(buf_.size()) ? -EMSGSIZE : n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
    // A zero timeout means a single non-blocking try.
    if (timeoutMs == 0) return -ETIMEDOUT;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r == 0) return -ETIMEDOUT;
    // An interrupted poll loops back, and the next poll starts with the full timeout again.
    if (r < 0 && errno != EINTR) return -errno;
  }
}

int RtnlSocket::dump(std::uint16_t type, const void* payload, std::size_t payloadLen,
                     const MessageFn& onMessage, const std::function<void()>& onRestart) {
  // Each attempt takes a new sequence number, so any answers still queued from an interrupted pass
  // are skipped.
  if (nl_ == nullptr) return openError_;
  for (int attempt = 0;; ++attempt) {
    nlmsghdr* req = mnl_nlmsg_put_header(out_.data());
    req->nlmsg_type = type;
    req->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req->nlmsg_seq = nextSeq_++;
    // The payload becomes the family header right after the netlink header. It must fit in out_.
    std::memcpy(mnl_nlmsg_put_extra_header(req, payloadLen), payload, payloadLen);
    if (int e = sendBuffer(out_.data(), req->nlmsg_len)) return e;
    const std::uint32_t seq = req->nlmsg_seq;
    bool interrupted = false;
    bool done = false;
    while (!done) {
      long n = receive(kAnswerTimeoutMs);
      if (n < 0) return static_cast<int>(-n);
      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.data()); mnl_nlmsg_ok(h, len);
           h = mnl_nlmsg_next(h, &len)) {
        if (h->nlmsg_seq != seq) continue;  // left over from an abandoned exchange
        if (h->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* err = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(h));
          // An error of 0 inside a dump is an acknowledgement where data was expected, and is
          // reported as EIO. Otherwise the kernel's negative errno is turned positive.
          return err->error ? -err->error : EIO;
        }
        if (h->nlmsg_type == NLMSG_DONE) {
          done = true;
          // NLMSG_DONE may carry an int status. A negative status means the dump failed partway
          // through, and its errno is returned.
          if (mnl_nlmsg_get_payload_len(h) >= sizeof(int)) {
            int status = 0;
            std::memcpy(&status, mnl_nlmsg_get_payload(h), sizeof status);
            if (status < 0) return -status;
          }
          break;
        }
        onMessage(h);
      }
    }
    if (!interrupted) return 0;
    // With interruptions on every pass, attempts 0 through 2 each call onRestart. The fourth
    // interrupted pass (attempt 3) returns EAGAIN, so onRestart runs at most three times.
    if (attempt == 3) return EAGAIN;
    onRestart();
  }
}

// fill must set the message type and append the payload to nlmsg_len, and it may add flags.
// NLM_F_ACK makes the kernel finish with an NLMSG_ERROR whose error is 0 on success or a negative
// errno.
int RtnlSocket::request(const std::function<void(nlmsghdr*)>& fill, const MessageFn& onReply) {
  if (nl_ == nullptr) return openError_;
  nlmsghdr* req = mnl_nlmsg_put_header(out_.data());
  req->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  req->nlmsg_seq = nextSeq_++;
  fill(req);
  if (int e = sendBuffer(out_.data(), req->nlmsg_len)) return e;
  const std::uint32_t seq = req->nlmsg_seq;
  for (;;) {
    long n = receive(kAnswerTimeoutMs);
    if (n < 0) return static_cast<int>(-n);
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.data()); mnl_nlmsg_ok(h, len);
         h = mnl_nlmsg_next(h, &len)) {
      if (h->nlmsg_seq != seq) continue;
      // Any messages after the acknowledgement in the same datagram are dropped.
      if (h->nlmsg_type == NLMSG_ERROR) return -static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(h))->error;
      // onReply may be empty, in which case answers before the acknowledgement are only skipped.
      if (onReply) onReply(h);
    }
  }
}

std::vector<int> RtnlSocket::batch(std::size_t count,
                                   const std::function<void(std::size_t, nlmsghdr*)>& fill) {
  std::vector<int> results(count, 0);
  if (nl_ == nullptr) {
    std::fill(results.begin(), results.end(), openError_);
    return results;
  }
  // The barrier is a bare header of NLMSG_HDRLEN bytes, so that much is held back from each send.
  const std::size_t room = sendLimit_ - NLMSG_HDRLEN;  // the barrier goes last
  std::size_t i = 0;
  while (i < count) {
    const std::size_t first = i;
    // The messages of this send use sequence numbers firstSeq through firstSeq + (i - first) - 1,
    // and the barrier takes the next number.
    const std::uint32_t firstSeq = nextSeq_;
    std::size_t off = 0;
    // Every message reserves kMaxMessage bytes before fill runs, so a builder that stays below
    // that can never write past out_. Because sendLimit_ is at least 2048, each send carries at
    // least one message. For example, with room 65520 and answersPerSend_ 208, a send stops at 208
    // messages or at the message that could cross 65520 bytes, whichever comes first.
    while (i < count && i - first < answersPerSend_ && off + kMaxMessage <= room) {
      nlmsghdr* h = mnl_nlmsg_put_header(out_.data() + off);
      // Without NLM_F_ACK the kernel stays silent on success.
      h->nlmsg_flags = NLM_F_REQUEST;
      h->nlmsg_seq = nextSeq_++;
      fill(i, h);
      off += NLMSG_ALIGN(h->nlmsg_len);
      ++i;
    }
    // The kernel works through one send in order before the call returns, so the barrier's
    // acknowledgement comes after every failure of this send.
    nlmsghdr* barrier = mnl_nlmsg_put_header(out_.data() + off);
    barrier->nlmsg_type = NLMSG_NOOP;
    barrier->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    barrier->nlmsg_seq = nextSeq_++;
    off += NLMSG_ALIGN(barrier->nlmsg_len);
    // A failed send charges its errno to every message it held, and the loop goes on with the next
    // group.
    if (int e = sendBuffer(out_.data(), off)) {
      std::fill(results.begin() + static_cast<long>(first), results.begin() + static_cast<long>(i), e);
      continue;
    }
    bool closed = false;
    bool lost = false;
    while (!closed) {
      long n = receive(kAnswerTimeoutMs);
      // Reading continues after an overflow so that the barrier can still close the send. If the
      // barrier's acknowledgement was lost too, the wait ends on the timeout.
      if (n == -ENOBUFS) {  // the queue overflowed: some answers are gone
        lost = true;
        continue;
      }
      if (n < 0) {
        lost = true;
        break;
      }
      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.data()); mnl_nlmsg_ok(h, len);
           h = mnl_nlmsg_next(h, &len)) {
        if (h->nlmsg_type != NLMSG_ERROR) continue;
        const std::uint32_t seq = h->nlmsg_seq;
        if (seq == barrier->nlmsg_seq) {
          closed = true;
        } else if (seq - firstSeq < i - first) {
          results[first + (seq - firstSeq)] = -static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(h))->error;
        }
      }
    }
    if (lost) {
      // Silence no longer means success here.
      platformLog("rtnetlink: answers lost in a batch of " + std::to_string(i - first));
      // A message that already has a recorded failure keeps its errno. Only the zeros become
      // ENOBUFS, because a lost failure cannot be told apart from a success.
      for (std::size_t k = first; k < i; ++k)
        if (results[k] == 0) results[k] = ENOBUFS;
    }
  }
  return results;
}

}  // namespace vesk::platform
