// vesk-netdelay: the lab's distance to its servers (this kernel has no netem). Packets routed
// into the TUN device --in are held for the delay of their destination address and then
// written into the TUN device --out, where the kernel takes them as arriving packets. Every
// protocol sees the delay: ICMP, the dial-up links, OpenVPN. See docs/lab.md.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TunDevice.h"

using namespace vesk::backend;

namespace {

const char* kHelp = R"(vesk-netdelay - per-destination delay between two TUN devices (lab)

Usage: vesk-netdelay --in DEV --out DEV [--delay ADDR=MS]... [--default-delay MS]

  --in DEV            TUN device the kernel routes the delayed destinations into
  --out DEV           TUN device the packets come out of after their delay
  --delay ADDR=MS     hold packets to ADDR for MS milliseconds (0-10000; repeatable)
  --default-delay MS  for every other destination (default 0)
  --help              this text

The devices are created when missing (and then go when the program ends). Once attached it
prints "ready" on stdout. At most 20000 packets wait at a time; more are dropped, as a full
line would. Packets that come out of --out (nothing should) are read and dropped.
SIGTERM or SIGINT: exit 0.
)";

constexpr std::size_t kMaxQueued = 20000;

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int delayValue(const std::string& v) {
  std::size_t used = 0;
  const int n = std::stoi(v, &used);
  if (used != v.size() || n < 0 || n > 10000) throw std::invalid_argument("a delay needs 0-10000 ms: " + v);
  return n;
}

struct Held {
  std::int64_t due;
  std::string packet;
};

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  std::map<std::uint32_t, int> delays;
  int defaultDelay = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--help") {
        std::fputs(kHelp, stdout);
        return 0;
      } else if (a == "--in") {
        in = value();
      } else if (a == "--out") {
        out = value();
      } else if (a == "--delay") {
        const std::string v = value();
        const auto eq = v.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("--delay needs ADDR=MS");
        delays[parseAddress(v.substr(0, eq))] = delayValue(v.substr(eq + 1));
      } else if (a == "--default-delay") {
        defaultDelay = delayValue(value());
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
    if (in.empty() || out.empty()) throw std::invalid_argument("--in and --out are required");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesk-netdelay: %s (see --help)\n", e.what());
    return 2;
  }

  int inFd = -1, outFd = -1;
  try {
    inFd = openTun(in);
    outFd = openTun(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vesk-netdelay: %s\n", e.what());
    return 1;
  }
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  // The delays are what the lab shows: wake on time even when the machine is busy.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  sched_param sp{};
  sp.sched_priority = 10;
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &sp) != 0) {
    // Best effort: without real-time priority the delays are only a little less exact.
  }
  std::printf("ready\n");
  std::fflush(stdout);

  // One queue per delay value: equal delays keep the order packets came in.
  std::map<int, std::deque<Held>> queues;
  std::size_t queued = 0;
  std::vector<char> buf(65536);
  while (true) {
    const std::int64_t now = nowNs();
    std::int64_t next = -1;
    for (auto& [delay, q] : queues) {
      while (!q.empty() && q.front().due <= now) {
        if (::write(outFd, q.front().packet.data(), q.front().packet.size()) < 0) {
          // A full device queue drops the packet, as a busy line would.
        }
        q.pop_front();
        --queued;
      }
      if (!q.empty() && (next < 0 || q.front().due < next)) next = q.front().due;
    }
    timespec timeout{};
    timespec* tp = nullptr;
    if (next >= 0) {
      const std::int64_t left = std::max<std::int64_t>(0, next - now);
      timeout.tv_sec = left / 1'000'000'000;
      timeout.tv_nsec = left % 1'000'000'000;
      tp = &timeout;
    }
    pollfd fds[3] = {{inFd, POLLIN, 0}, {outFd, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::ppoll(fds, 3, tp, nullptr) < 0 && errno != EINTR) break;
    if (fds[2].revents) break;
    if (fds[1].revents & POLLIN) {
      while (::read(outFd, buf.data(), buf.size()) > 0) {
      }
    }
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n;
    while ((n = ::read(inFd, buf.data(), buf.size())) > 0) {
      if (n < 20 || (static_cast<unsigned char>(buf[0]) >> 4) != 4 || queued >= kMaxQueued) continue;
      std::uint32_t dst;
      std::memcpy(&dst, buf.data() + 16, 4);
      auto it = delays.find(dst);
      const int delay = it == delays.end() ? defaultDelay : it->second;
      queues[delay].push_back({nowNs() + std::int64_t{delay} * 1'000'000, std::string(buf.data(), n)});
      ++queued;
    }
  }
  ::close(inFd);
  ::close(outFd);
  return 0;
}
