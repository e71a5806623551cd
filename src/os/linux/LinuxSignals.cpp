#include "os/linux/LinuxSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace vesk::platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the watch's pipe, for the handler; -1 while no watch stands.
std::atomic<int> gPipe{-1};
// A request is on its way to the loop and has not been taken yet.
std::atomic<bool> gPending{false};

void onSignal(int sig) {
  const int saved = errno;
  if (gPending.exchange(true)) {
    // The program has not taken the last request (its loop is blocked, or a prompt waits on the
    // terminal): this one ends the process the system's way.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);  // delivered when the handler returns
    errno = saved;
    return;
  }
  const int fd = gPipe.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe already holds requests enough to end the program: this one may go.
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

class LinuxSignalWatch : public SignalWatch {
 public:
  LinuxSignalWatch(Dispatcher& dispatcher, std::function<void(int)> fn)
      : dispatcher_(dispatcher), fn_(std::move(fn)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      closeAll();
      throw std::runtime_error("signal watch: no pipe");
    }
    int expected = -1;
    if (!gPipe.compare_exchange_strong(expected, pipe_[1])) {
      closeAll();
      throw std::logic_error("signal watch: one at a time");
    }
    gPending.store(false);
    reader_ = std::thread([this] { run(); });
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
  }

  ~LinuxSignalWatch() override {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    gPipe.store(-1);
    const char b = 0;
    // The reader blocks in poll on this pipe: a failed write could only mean it is gone already.
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
    reader_.join();
    closeAll();
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      unsigned char buf[16];
      const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        const int sig = buf[i];
        dispatcher_.post([fn = fn_, sig] {
          gPending.store(false);
          fn(sig);
        });
      }
    }
  }
  void closeAll() {
    for (int* p : {pipe_, stop_})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  }

  Dispatcher& dispatcher_;
  std::function<void(int)> fn_;
  int pipe_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  struct sigaction previous_[std::size(kSignals)]{};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<SignalWatch> LinuxSignals::watch(Dispatcher& dispatcher,
                                                 std::function<void(int)> onEndRequest) {
  return std::make_unique<LinuxSignalWatch>(dispatcher, std::move(onEndRequest));
}

}  // namespace vesk::platform
