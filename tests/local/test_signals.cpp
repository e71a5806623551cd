// The system's requests to end the program reach the message loop: the Linux watch over real
// signals sent to this process (and to a forked copy of it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "os/linux/LinuxSignals.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::platform {
namespace {

bool handledByDefault(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

TEST(Signals, TermIntAndHupArriveOnTheLoopWhileTheWatchStands) {
  ui::PlainLoop loop;
  LinuxSignals signals;
  std::vector<int> got;
  {
    auto watch = signals.watch(loop, [&](int sig) { got.push_back(sig); });
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      ASSERT_EQ(::raise(sig), 0);
      const std::size_t want = got.size() + 1;
      ASSERT_TRUE(test::pumpUntil(
          loop, [&] { return got.size() == want; }, 5000))
          << sig;
    }
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    EXPECT_FALSE(handledByDefault(SIGTERM));
    // One watch at a time.
    EXPECT_THROW(signals.watch(loop, [](int) {}), std::logic_error);
  }
  // The watch gone, the system's own handling is back.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(handledByDefault(sig)) << sig;
  auto again = signals.watch(loop, [&](int sig) { got.push_back(sig); });
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(test::pumpUntil(
      loop, [&] { return got.size() == 4; }, 5000));
}

// A program whose loop does not take the first request ends with the second.
TEST(Signals, ASecondRequestWhileTheFirstWaitsEndsTheProcess) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ui::PlainLoop loop;
    LinuxSignals signals;
    auto watch = signals.watch(loop, [](int) { ::_exit(3); });
    ::raise(SIGTERM);  // nobody pumps: the request stays untaken
    ::raise(SIGTERM);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
}  // namespace vesk::platform
