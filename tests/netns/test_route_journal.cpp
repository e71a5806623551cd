// A run killed while connected, and the next start: in a namespace of the test's own, with the
// real IP helper, processes and tun driver. The killed run is a child process that applies a
// "MeToLocalGW" list through the route plan and is then killed with SIGKILL; the next start is
// the program's own start-up. OpenVPN clients are stand-ins: a copy of sleep named "openvpn".
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Program.h"
#include "net/JournalReplay.h"
#include "net/RouteJournal.h"
#include "net/RoutePlan.h"
#include "os/linux/LinuxFiles.h"
#include "os/linux/LinuxIpHelper.h"
#include "os/linux/LinuxProcesses.h"
#include "os/linux/LinuxSystemInfo.h"
#include "os/linux/LinuxTapDriver.h"
#include "support/Netns.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

namespace fs = std::filesystem;
using test::Netns;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kListLength = 200;  // 198.19.0.0/24 ... 198.19.199.0/24: lab addresses only

// The real services of the namespace the calling thread is in, over a fake platform's rest.
struct RealServices {
  explicit RealServices(platform::Platform& view) {
    view.ipHelper = &ip;
    view.processes = &processes;
    view.systemInfo = &systemInfo;
    view.tap = &tap;
  }
  platform::LinuxIpHelper ip;
  platform::LinuxProcesses processes;
  platform::LinuxSystemInfo systemInfo;
  platform::LinuxTapDriver tap;
};

// Runs fn in a child inside ns, which then waits to be killed; returns once fn is done (false
// when the child did not get there within 20 s). The child is killed with SIGKILL and reaped.
bool runAndKill(const Netns& ns, const std::function<void()>& fn) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto inside = ns.enter();
    fn();
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();  // killed here, its journal left behind
  }
  ::close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  char byte = 0;
  const bool done = pid > 0 && ::poll(&pfd, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    (void)test::reapChild(pid);  // how it ended does not matter: it was killed
  }
  return done;
}

struct JournalCrash : test::WindowFixture {
  void SetUp() override {
    WindowFixture::SetUp();
    if (!test::runningAsRoot()) return;
    fp.env.vars["XDG_STATE_HOME"] = dir.str() + "/state";
    ns = std::make_unique<Netns>("journal");
    ns->addLink("lab0", "198.18.1.2/24");
    ns->ipBatchOk({"route add default via 198.18.1.1 dev lab0 metric 10",
                   // networks of the list via another next hop: one beside the run's route, and
                   // one in its way (same metric), so the run's addition was refused
                   "route add 198.19.5.0/24 via 198.18.1.9 dev lab0 metric 50",
                   "route add 198.19.7.0/24 via 198.18.1.9 dev lab0 metric 10"});
    std::string list = "[加速模式]\r\n海外加速=MeToLocalGW\r\n[海外加速]\r\n";
    for (int i = 0; i < kListLength; ++i) list += "198.19." + std::to_string(i) + ".0=255.255.255.0\r\n";
    routeFile = dir.file("veskrt");
    test::writeFile(routeFile, fp.codePage->toAnsi(list));
  }
  std::string routes() const { return ns->ipOk("-4 route show table main"); }
  std::string journalFile() const { return dir.str() + "/state/vesk"; }

  std::unique_ptr<Netns> ns;
  std::string routeFile;
};

TEST_F(JournalCrash, NextStartLeavesNoRouteOfTheListAndKeepsAnotherNextHop) {
  NEED_ROOT();
  const bool applied = runAndKill(*ns, [this] {
    RealServices real(fp.view());
    RouteJournal journal;
    if (!journal.open(fp.view())) ::_exit(2);
    std::string gateway;
    std::uint32_t metric = 0, ifIndex = 0;
    GetDefaultGateway(real.ip, gateway, metric, ifIndex);
    changeRoutetable(real.ip, loop, *fp.codePage, routeFile, "海外加速", kMeToLocalGW, gateway, ifIndex,
                     metric, &journal);
  });
  ASSERT_TRUE(applied);
  const std::string during = routes();
  EXPECT_THAT(during, HasSubstr("198.19.0.0/24 via 198.18.1.1 dev lab0 proto static metric 10"));
  EXPECT_THAT(during, HasSubstr("198.19.5.0/24 via 198.18.1.1 dev lab0"));
  ASSERT_EQ(std::distance(fs::directory_iterator(journalFile()), fs::directory_iterator()), 1);

  // The next start, in the same namespace.
  auto inside = ns->enter();
  RealServices real(fp.view());
  ASSERT_EQ(app::Program(*ctx).start(), app::StartResult::Ran);
  const std::string after = routes();
  EXPECT_THAT(after, Not(HasSubstr("via 198.18.1.1 dev lab0 proto static")));
  EXPECT_THAT(after, HasSubstr("198.19.5.0/24 via 198.18.1.9 dev lab0"));
  EXPECT_THAT(after, HasSubstr("198.19.7.0/24 via 198.18.1.9 dev lab0"));
  EXPECT_THAT(after, HasSubstr("default via 198.18.1.1 dev lab0"));
  EXPECT_EQ(std::distance(fs::directory_iterator(journalFile()), fs::directory_iterator()), 0);
}

// A process the test starts: a copy of sleep under the given name, optionally deaf to SIGTERM.
struct StandIn {
  StandIn(const std::string& program, bool ignoreTerm) {
    pid = ::fork();
    if (pid == 0) {
      if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);  // kept across exec
      ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~StandIn() {
    if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
    reap(true);
  }
  // True once it has ended (reaped); with block, waits for it.
  bool reap(bool block) {
    if (reaped || pid <= 0) return reaped;
    int status = 0;
    if (::waitpid(pid, &status, block ? 0 : WNOHANG) == pid) {
      reaped = true;
      signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return reaped;
  }
  // Running, not a zombie.
  bool running() const {
    std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  pid_t pid = -1;
  bool reaped = false;
  int signal = 0;
};

TEST(JournalClient, ARecordedOpenVpnIsStoppedAndItsDeviceClearedAnotherProgramIsLeftAlone) {
  NEED_ROOT();
  struct Case {
    const char* name;
    const char* program;  // the stand-in's name
    bool ignoreTerm;
    ClientOutcome outcome;
    int signal;  // it ended by; 0: still running
  };
  const Case cases[] = {
      {"openvpn ends when asked", "openvpn", false, ClientOutcome::Ended, SIGTERM},
      {"openvpn deaf to the request is killed", "openvpn", true, ClientOutcome::Killed, SIGKILL},
      {"the id names another program", "sleep", false, ClientOutcome::NotOpenVpn, 0},
  };
  test::TempDir dir;
  fs::copy_file("/bin/sleep", dir.file("openvpn"));
  fs::copy_file("/bin/sleep", dir.file("sleep"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Netns ns("jclient");
    platform::fake::FakePlatform fp;
    fp.env.vars["XDG_STATE_HOME"] = dir.str() + "/state";
    auto inside = ns.enter();
    RealServices real(fp.view());
    ASSERT_TRUE(real.tap.install("tap0901"));
    ns.ipBatchOk({"addr add 198.18.9.2/24 dev tap0901", "link set tap0901 up",
                  "route add 198.19.200.0/24 via 198.18.9.1 dev tap0901"});
    ASSERT_THAT(ns.ipOk("-4 route show dev tap0901"), HasSubstr("198.19.200.0/24"));

    StandIn client(dir.file(c.program), c.ignoreTerm);
    ASSERT_GT(client.pid, 0);
    RouteJournal journal;
    ASSERT_TRUE(journal.open(fp.view()));
    ui::PlainLoop plain;
    // Until the child runs the program (before its exec it is a copy of this test).
    ASSERT_TRUE(test::pumpUntil(
        plain,
        [&] {
          auto process = real.processes.openProcess(client.pid);
          return process && process->imageName() == c.program;
        },
        5000));
    journal.noteOpenVpnClient(client.pid, "tap0901");
    ASSERT_TRUE(journal.record().client);
    EXPECT_NE(journal.record().client->startTime, 0u);

    const ReplayReport r = ReplayRouteJournal(fp.view(), plain, journal.path(), {100, 500, 2000});
    EXPECT_EQ(r.client, c.outcome);
    EXPECT_TRUE(r.deviceCleared);
    EXPECT_THAT(ns.ipOk("-4 addr show dev tap0901"), Not(HasSubstr("198.18.9.2")));
    EXPECT_EQ(ns.ipOk("-4 route show dev tap0901"), "");
    if (c.signal != 0) {
      EXPECT_TRUE(client.reap(true));
      EXPECT_EQ(client.signal, c.signal);
    } else {
      EXPECT_FALSE(client.reap(false));
      EXPECT_TRUE(client.running());
    }
    EXPECT_FALSE(fs::exists(journal.path()));
  }
}

}  // namespace
}  // namespace vesk::net
