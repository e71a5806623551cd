// Leaving the program from the main window on the virtual loop: the close box, the tray's
// "关闭程序" and the system's request to end take a live link down first (routes restored), stop
// a running connect or reconnect first, and end the program only once that has unwound.
#include <filesystem>
#include <functional>

#include "app/Program.h"
#include "unit/ConnectFixture.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

struct Leave : ConnectFixture {
  void SetUp() override {
    ConnectFixture::SetUp();
    routeFile("MeToLocalGW");
  }
};

// The three ways out, each taken through the main window's close path.
struct LeaveBy : Leave, ::testing::WithParamInterface<const char*> {
  void leave() {
    const std::string way = GetParam();
    if (way == "CloseBox")
      main->form.close();
    else if (way == "TrayMenu")
      main->N3.click();  // "关闭程序"
    else
      app::Program(*ctx).endRequested();  // what SIGTERM, SIGINT and SIGHUP lead to
  }
};

TEST_P(LeaveBy, WhileConnectedTheLinkGoesDownFirstAndTheWorkingFilesGoAtTheEnd) {
  create();
  const auto before = net.table();
  connect(kDialServer);
  tick();
  ASSERT_TRUE(net.hasRoute("198.18.100.0", "255.255.255.0", kLocalGateway, kEth));
  leave();
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(net.table(), before);
  EXPECT_FALSE(ras.lineAlive(ras.lastHandle));
  EXPECT_FALSE(main->TrayIcon1.visible());
  EXPECT_EQ(balloonTitles().back(), "连接已断开");
  ASSERT_TRUE(fs::exists(state.PhonebookFile));
  app.runExitProcs();
  EXPECT_FALSE(fs::exists(state.PhonebookFile));
  EXPECT_FALSE(fs::exists(state.ServerStorePath));
}

// The disconnect button comes on with the watchdog's first tick; a link is taken down before that
// as well.
TEST_P(LeaveBy, RightAfterTheConnectBeforeTheFirstTickTheLinkGoesDownFirst) {
  create();
  const auto before = net.table();
  connect(kDialServer);
  ASSERT_FALSE(main->BtDisconnect.enabled());
  leave();
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(net.table(), before);
  EXPECT_FALSE(ras.lineAlive(ras.lastHandle));
  EXPECT_EQ(balloonTitles().back(), "连接已断开");
}

TEST_P(LeaveBy, WhileConnectingTheAttemptIsCancelledFirst) {
  ras.script = {{100, 5}, {30000, 8192}};
  create();
  bool endedAtOnce = true;
  loop.postDelayed(300, [&] {
    leave();
    endedAtOnce = app.terminated();
  });
  connect(kDialServer);
  EXPECT_FALSE(endedAtOnce);  // the attempt unwinds first
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(ras.lineAlive(ras.lastHandle));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(ackFrequencySet());
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveBy, ::testing::Values("CloseBox", "TrayMenu", "EndRequest"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_F(Leave, WhileAnOpenVpnConnectWaitsTheClientIsStoppedFirst) {
  clientUpAfterMs = -1;
  create();
  loop.postDelayed(1500, [&] { main->form.close(); });
  connect(kOvpnServer, &main->RdOpenVPNUDP);
  EXPECT_TRUE(app.terminated());
  EXPECT_TRUE(fp.processes.started.back()->ended);
  EXPECT_EQ(fp.processes.started.back()->askedToEnd, 1);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Leave, ALinkThatCameUpWhileTheRoutesWentInIsTakenDownAgain) {
  create();
  const auto before = net.table();
  bool posted = false;
  net.onCreate = [&](const platform::MibIpForwardRow&) {
    if (!posted) loop.post([&] { main->form.close(); });
    posted = true;
  };
  connect(kDialServer);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(net.table(), before);
  EXPECT_FALSE(ras.lineAlive(ras.lastHandle));
  EXPECT_EQ(controls().connectCaption, "连接");
}

TEST_F(Leave, WhileAReconnectWaitsItEndsWithoutTheReleasedDialer) {
  create();
  const auto before = net.table();
  connect(kDialServer);
  tick();
  ras.script = {{100, 5}, {30000, 8192}};
  ras.cut(ras.lastHandle);
  loop.postDelayed(1500, [&] { main->form.close(); });
  loop.runFor(3000);
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(main->RasDialer, nullptr);
  EXPECT_FALSE(ras.lineAlive(ras.lastHandle));
  EXPECT_FALSE(main->ConnectBusy);
  EXPECT_EQ(net.table(), before);
  EXPECT_FALSE(ackFrequencySet());
}

TEST_F(Leave, WhileDisconnectingTheDisconnectRunsToItsEnd) {
  ras.hangUpMs = 500;
  create();
  const auto before = net.table();
  connect(kDialServer);
  tick();
  bool endedAtOnce = true;
  loop.postDelayed(100, [&] {
    main->form.close();
    endedAtOnce = app.terminated();
  });
  main->BtDisconnect.click();
  EXPECT_FALSE(endedAtOnce);
  EXPECT_TRUE(app.terminated());
  EXPECT_EQ(net.table(), before);
  EXPECT_EQ(controls().status, app::kStatusIdle);
}

}  // namespace
}  // namespace vesk::test
