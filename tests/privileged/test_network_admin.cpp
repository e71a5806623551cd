// The platform's answer to "may this process change routes and network devices": root may; a
// process without CAP_NET_ADMIN (an ordinary user, or root that dropped it) may not.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "os/linux/LinuxSystemInfo.h"
#include "privileged/RunAs.h"

namespace vesk::platform {
namespace {

// The answer of a child process after change() (exit 0: may, 1: may not, 2: change failed).
int answerIn(const std::function<bool()>& change) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(!change() ? 2 : LinuxSystemInfo().canAdministerNetwork() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NetworkAdmin, RootMayAProcessWithoutTheCapabilityMayNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_TRUE(LinuxSystemInfo().canAdministerNetwork());
  EXPECT_EQ(answerIn([] { return ::setresuid(test::kVictimUid, test::kVictimUid, test::kVictimUid) == 0; }), 1);
  EXPECT_EQ(answerIn([] {
              __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
              __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
              if (::syscall(SYS_capget, &header, data) != 0) return false;
              data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
              return ::syscall(SYS_capset, &header, data) == 0;
            }),
            1);
}

}  // namespace
}  // namespace vesk::platform
