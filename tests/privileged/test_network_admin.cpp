// The platform's answer to "may this process change routes and network devices": root may; a
// process without CAP_NET_ADMIN (an ordinary user, or root that dropped it) may not. And what a
// user without the right gets from `vesk connect`.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/ConnectTexts.h"
#include "os/linux/LinuxSystemInfo.h"
#include "privileged/RunAs.h"
#include "support/Backend.h"
#include "support/CliFixture.h"
#include "support/TestSupport.h"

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
  EXPECT_EQ(answerIn([] { return ::setresuid(test::kVictimUid, test::kVictimUid, test::kVictimUid) == 0; }),
            1);
  EXPECT_EQ(answerIn([] {
              __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
              __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
              if (::syscall(SYS_capget, &header, data) != 0) return false;
              data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
              return ::syscall(SYS_capset, &header, data) == 0;
            }),
            1);
}

// The login is accepted and the server chosen; the connect fails at once with the window's
// message, before anything is started, and the command exits 5.
TEST(NetworkAdmin, VeskConnectWithoutTheRightExits5WithTheMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (setpriv)";
  namespace fs = std::filesystem;
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string home = dir.str() + "/home", prog = dir.str() + "/prog", temp = dir.str() + "/tmp";
  test::plantDir(home, 0700, test::kVictimUid);
  test::plantDir(temp, 01777, 0);
  fs::create_directories(prog);
  test::Backend be;
  test::CliFixture::keepOneLoopbackServer(be);
  ASSERT_EQ(be.admin({"account", "add", "victim", "victim123"}).status, 0);
  test::writeFile(
      prog + "/verudov.cfg",
      "[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\nLoginServer1=" + be.baseUrl() + "\r\n");
  test::writeFile(prog + "/route.dat", "[加速模式]\r\n海外加速=MeToLocalGW\r\n");
  const test::RunResult r =
      test::runAs(test::kVictimUid,
                  {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home + "/run",
                   "XDG_STATE_HOME=" + home + "/state", "temp=" + temp, "PATH=/usr/bin:/bin"},
                  {test::binDir() + "/vesk", "connect", "--user", "victim", "--password", "victim123",
                   "--server", "本地01", "--link-mode", "OpenVPN-UDP", "--update=no", "--program-dir", prog});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find(app::kMsgNeedsNetworkAdmin), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("状态: 正在和"), std::string::npos) << r.out;  // no attempt began
}

}  // namespace
}  // namespace vesk::platform
