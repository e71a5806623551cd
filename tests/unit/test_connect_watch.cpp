// The watchdog of the main window on the virtual loop: the rate, the reconnect of a dropped
// dial-up link and its routes, and the ways a disconnect or the program's end meet a reconnect.
#include <algorithm>

#include "net/Netproc.h"

#include "unit/ConnectFixture.h"

namespace vesk::test {
namespace {

using app::ConnectedStatus;
using app::ConnectingStatus;

std::string rate(const std::string& up, const std::string& down) {
  return std::string(app::kRatePrefix) + up + "kBps/" + down + "kBps";
}

int dials(const std::vector<std::string>& log) {
  return static_cast<int>(std::count(log.begin(), log.end(), "dial"));
}

TEST_F(ConnectFixture, TheRateIsTheDifferenceOfTheTunnelsCountersPerTick) {
  create();
  connect(kDialServer);
  struct Step {
    const char* name;
    std::uint32_t in, out;
    const char* up;
    const char* down;
  };
  const Step steps[] = {
      {"first tick: everything since the start", 5000, 1000, "1", "5"},
      {"kilobytes with one decimal", 17550, 3249, "2.2", "12.6"},
      {"halves away from zero", 17550 + 2250, 3249 + 50, "0.1", "2.3"},
      {"nothing moved", 17550 + 2250, 3249 + 50, "0", "0"},
      {"near the top of the counter", 0xFFFFFC00u, 3249 + 50, "0", "4294946.5"},
      // Mend: a counter that wraps between two ticks gives the octets that passed (1024 + 1024).
      {"wrapped", 1024, 3249 + 50, "0", "2"},
  };
  for (const auto& s : steps) {
    net.iface(kLink)->inOctets = s.in;
    net.iface(kLink)->outOctets = s.out;
    tick();
    EXPECT_EQ(main->StatusBar1.text(), rate(s.up, s.down)) << s.name;
  }
}

TEST_F(ConnectFixture, ATickWhileTheLinkIsUpNeverReconnects) {
  create();
  connect(kDialServer);
  for (bool busy : {false, true}) {
    main->ConnectBusy = busy;
    tick();
    EXPECT_EQ(dials(ras.log), 1) << busy;
    EXPECT_EQ(main->StatusBar1.text().rfind(app::kRatePrefix, 0), 0u) << busy;
  }
}

TEST_F(ConnectFixture, ADroppedLinkComesBackWithItsLocalRoutesMovedToTheNewGateway) {
  routeFile("MeToLocalGW");
  create();
  connect(kDialServer);
  tick();
  ASSERT_TRUE(net.hasRoute("198.18.100.0", "255.255.255.0", kLocalGateway, kEth));
  // The line drops, and meanwhile the home network has a new gateway.
  ras.cut(ras.lastHandle);
  net.routes.erase(std::remove_if(net.routes.begin(), net.routes.end(),
                                  [](const auto& r) { return r.dest == 0 && r.mask == 0; }),
                   net.routes.end());
  net.addRoute("0.0.0.0", "0.0.0.0", "198.18.0.254", kEth, 100);
  bool oldRoutesGoneBeforeTheDial = false;
  ras.onState = [&, up = ras.onState](platform::RasConnHandle h, std::uint32_t st, std::uint32_t err) {
    if (st == 5) oldRoutesGoneBeforeTheDial = !net.hasRoute("198.18.100.0", "255.255.255.0");
    up(h, st, err);
  };
  tick();
  EXPECT_EQ(dials(ras.log), 2);
  EXPECT_TRUE(oldRoutesGoneBeforeTheDial);
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kDialServer));
  for (const char* dest : {"198.18.100.0", "198.18.101.0"}) {
    EXPECT_TRUE(net.hasRoute(dest, "255.255.255.0", "198.18.0.254", kEth)) << dest;
    EXPECT_FALSE(net.hasRoute(dest, "255.255.255.0", kLocalGateway)) << dest;
  }
  ASSERT_EQ(main->TrayIcon1.balloons().size(), 3u);
  const ui::Balloon& dropped = main->TrayIcon1.balloons()[1];
  EXPECT_EQ(dropped.title, "意外断线");
  EXPECT_EQ(dropped.text, "正在尝试和【美国01】重新连接，请稍候！");
  EXPECT_EQ(dropped.timeoutMs, 60000);
  const ui::Balloon& restored = main->TrayIcon1.balloons()[2];
  EXPECT_EQ(restored.title, "连接恢复");
  EXPECT_EQ(restored.text, "和【美国01】的连接已恢复！");
  EXPECT_FALSE(main->ConnectBusy);
  EXPECT_FALSE(ackFrequencySet());
  EXPECT_TRUE(dialogs.shown.empty());
  tick();
  EXPECT_EQ(main->StatusBar1.text().rfind(app::kRatePrefix, 0), 0u);
}

TEST_F(ConnectFixture, AFailedReconnectShowsNoBoxAndTheNextTickTriesAgain) {
  create();
  connect(kDialServer);
  tick();
  ras.script = {{100, 5}, {300, 5, 800}};
  ras.cut(ras.lastHandle);
  tick();
  EXPECT_EQ(dials(ras.log), 2);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(main->StatusBar1.text(), ConnectingStatus(kDialServer, true));
  EXPECT_FALSE(main->ConnectBusy);
  ras.script = {{100, 8192}};
  loop.runFor(1000);
  EXPECT_EQ(dials(ras.log), 3);
  EXPECT_EQ(balloonTitles(), (std::vector<std::string>{"连接成功", "意外断线", "意外断线", "连接恢复"}));
}

// Mend: a reconnect whose system setting cannot be written leaves the watchdog free to try again.
TEST_F(ConnectFixture, AReconnectThatCannotSetTheAckFrequencyIsRetriedAtTheNextTick) {
  create();
  connect(kDialServer);
  tick();
  ras.cut(ras.lastHandle);
  fp.registry.failWrites = true;
  tick();
  EXPECT_FALSE(main->ConnectBusy);
  EXPECT_EQ(dials(ras.log), 1);
  fp.registry.failWrites = false;
  tick();
  EXPECT_EQ(dials(ras.log), 2);
  EXPECT_EQ(balloonTitles(), (std::vector<std::string>{"连接成功", "意外断线", "意外断线", "连接恢复"}));
}

// Mend: a disconnect while a reconnect waits ends that reconnect; the released dialer is not
// touched again (the address sanitizer would see it), and the watchdog is free afterwards.
TEST_F(ConnectFixture, ADisconnectWhileAReconnectWaitsEndsIt) {
  routeFile("MeToLocalGW");
  create();
  const auto before = net.table();
  connect(kDialServer);
  tick();
  ras.script = {{100, 5}, {30000, 8192}};
  ras.cut(ras.lastHandle);
  loop.postDelayed(1500, [&] { main->BtDisconnect.click(); });
  loop.runFor(3000);
  EXPECT_EQ(main->RasDialer, nullptr);
  EXPECT_FALSE(main->ConnectBusy);
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle}));
  EXPECT_EQ(balloonTitles(), (std::vector<std::string>{"连接成功", "意外断线", "连接已断开"}));
  EXPECT_EQ(net.table(), before);
  EXPECT_FALSE(ackFrequencySet());
  EXPECT_EQ(dials(ras.log), 2);
}

// Mend: a disconnect between two batches of a reconnect's routes takes the rest away as well.
TEST_F(ConnectFixture, ADisconnectWhileAReconnectAddsItsRoutesLeavesNoneBehind) {
  std::string list;
  for (int i = 0; i < 600; ++i)
    list += "198." + std::to_string(20 + i / 256) + "." + std::to_string(i % 256) + ".0=255.255.255.0\r\n";
  writeFile(state.RoutePath,
            fp.codePage->toAnsi("[加速模式]\r\n海外加速=MeToLocalGW\r\n[海外加速]\r\n" + list));
  create();
  const auto before = net.table();
  connect(kDialServer);
  tick();
  ras.cut(ras.lastHandle);
  // The reconnect's first batch of routes: the user's disconnect runs in the pump after it.
  bool posted = false;
  net.onCreate = [&](const platform::MibIpForwardRow& r) {
    if (r.dest == net::InetAddr("198.20.0.0") && dials(ras.log) == 2 && !posted) {
      posted = true;
      loop.post([&] { main->BtDisconnect.click(); });
    }
  };
  loop.runFor(2000);
  EXPECT_TRUE(posted);
  EXPECT_EQ(main->RasDialer, nullptr);
  EXPECT_EQ(net.table(), before);
}

}  // namespace
}  // namespace vesk::test
