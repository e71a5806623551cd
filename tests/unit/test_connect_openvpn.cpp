// The OpenVPN connect path of the main window on the virtual loop: the one-time driver
// reinstall, the client's start and outcome, the routes per method, cancel, and the failures.
#include <filesystem>
#include <optional>

#include "net/RouteJournal.h"
#include "unit/ConnectFixture.h"

namespace vesk::test {
namespace {

using app::ConnectedStatus;

struct OpenVpnConnect : ConnectFixture {
  void SetUp() override {
    ConnectFixture::SetUp();
    config("OpenVPN-UDP");
  }
  std::string marker() const { return work + "/fcused"; }
  const platform::ShellRequest& clientStart() const { return fp.processes.requests.back(); }
};

TEST_F(OpenVpnConnect, TheFirstConnectReinstallsTheDriverOnceAndStartsTheClient) {
  create();
  connect(kOvpnServer);
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kOvpnServer));
  EXPECT_EQ(readFile(marker()), "1\r\n");
  EXPECT_EQ(fp.tap.log, (std::vector<std::string>{"remove:tap0901", "install:tap0901"}));
  const auto& args = clientStart().arguments;
  const auto at = std::find(args.begin(), args.end(), "--remote");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "198.18.1.5");
  EXPECT_EQ(*(at + 2), "1194");
  EXPECT_NE(std::find(args.begin(), args.end(), "udp"), args.end());
  EXPECT_EQ(readFile(prog + "openvpn/user.dat"), "alice\r\nsecret\r\n");
  EXPECT_EQ(main->VpnIfIndex, kTap);
  EXPECT_EQ(connectedMark(kOvpnServer), "1");
  tick();
  EXPECT_TRUE(main->BtDisconnect.enabled());
  main->BtDisconnect.click();
  EXPECT_EQ(main->StatusBar1.text(), app::kStatusIdle);
  EXPECT_FALSE(main->OvpnDriver.Connected);
  EXPECT_EQ(fp.processes.started.back()->askedToEnd, 1);

  // The second connect leaves the driver alone; the protocol follows the radio button.
  fp.tap.log.clear();
  connect(kOvpnServer, &main->RdOpenVPNTCP);
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kOvpnServer));
  EXPECT_TRUE(fp.tap.log.empty());
  EXPECT_NE(std::find(clientStart().arguments.begin(), clientStart().arguments.end(), "tcp"),
            clientStart().arguments.end());
}

TEST_F(OpenVpnConnect, EachRouteMethodTouchesTheClientsRoutesAsItShould) {
  struct Case {
    const char* name;
    const char* method;
    bool lowerHalfKept;
    const char* gateway;  // of the list's routes; nullptr: none added
    std::uint32_t ifIndex;
  };
  const Case cases[] = {{"all through the tunnel", "AllToRemoteGW", true, nullptr, 0},
                        {"list via the local gateway", "MeToLocalGW", true, kLocalGateway, kEth},
                        {"list into the tunnel", "MeToRemoteGW", false, kTapGateway, kTap}};
  for (const auto& c : cases) {
    routeFile(c.method);
    main.reset();
    create();
    const auto before = net.table();
    connect(kOvpnServer);
    ASSERT_EQ(main->StatusBar1.text(), ConnectedStatus(kOvpnServer)) << c.name;
    EXPECT_EQ(net.hasRoute("0.0.0.0", "128.0.0.0", kTapGateway, kTap), c.lowerHalfKept) << c.name;
    EXPECT_TRUE(net.hasRoute("128.0.0.0", "128.0.0.0", kTapGateway, kTap)) << c.name;
    if (c.gateway)
      EXPECT_TRUE(net.hasRoute("198.18.100.0", "255.255.255.0", c.gateway, c.ifIndex)) << c.name;
    else
      EXPECT_FALSE(net.hasRoute("198.18.100.0", "255.255.255.0")) << c.name;
    tick();
    main->BtDisconnect.click();
    EXPECT_EQ(net.table(), before) << c.name;
  }
}

TEST_F(OpenVpnConnect, AnOpenVpnLinkIsNeverReconnected) {
  create();
  connect(kOvpnServer);
  tick();
  net.setAddress(kTap, "");  // the link is gone; the driver's flag stays
  loop.runFor(5000);
  EXPECT_EQ(fp.processes.started.size(), 1u);
  EXPECT_EQ(balloonTitles(), (std::vector<std::string>{"连接成功"}));
  EXPECT_EQ(main->StatusBar1.text(), std::string(app::kRatePrefix) + "0kBps/0kBps");
}

TEST_F(OpenVpnConnect, FailuresShowTheirMessageAndCancelShowsNone) {
  struct Case {
    const char* name;
    std::function<void(OpenVpnConnect&)> script;
    const char* message;  // nullptr: no box
    int tookMs;
  };
  const Case cases[] = {
      {"refused login",
       [](OpenVpnConnect& t) {
         t.clientUpAfterMs = -1;
         t.loop.postDelayed(1000, [&t] {
           writeFile(t.prog + "openvpn/log.txt", "AUTH: Received control message: AUTH_FAILED\n");
         });
       },
       "错误：错误691: 账号已经到期或者被封号,请登陆官网查询。", 5000},
      {"no link", [](OpenVpnConnect& t) { t.clientUpAfterMs = -1; }, "错误：无法连接服务器！", 60000},
      {"cancelled",
       [](OpenVpnConnect& t) {
         t.clientUpAfterMs = -1;
         t.loop.postDelayed(1500, [&t] { t.main->BtConnect.click(); });
       },
       nullptr, 1500},
  };
  create();
  for (const auto& c : cases) {
    dialogs.shown.clear();
    c.script(*this);
    const auto start = loop.now();
    connect(kOvpnServer);
    EXPECT_NEAR(static_cast<double>(loop.now() - start), c.tookMs, 150) << c.name;
    if (c.message) {
      ASSERT_EQ(dialogs.shown.size(), 1u) << c.name;
      EXPECT_EQ(dialogs.lastText(), c.message) << c.name;
    } else {
      EXPECT_TRUE(dialogs.shown.empty()) << c.name;
    }
    EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle})) << c.name;
    EXPECT_TRUE(fp.processes.started.back()->ended) << c.name;
    EXPECT_FALSE(ackFrequencySet()) << c.name;
  }
}

// A run killed while the client connects must leave it to the next start: the journal names the
// client from its start; an attempt that ends without a link lets go of it again.
TEST_F(OpenVpnConnect, TheJournalNamesTheClientWhileItConnectsAndNotAfterAFailedAttempt) {
  struct Case {
    const char* name;
    std::function<void(OpenVpnConnect&)> script;
  };
  const Case cases[] = {
      {"refused login",
       [](OpenVpnConnect& t) {
         t.loop.postDelayed(1000, [&t] { writeFile(t.prog + "openvpn/log.txt", "AUTH_FAILED\n"); });
       }},
      {"no link", nullptr},
      {"cancelled", [](OpenVpnConnect& t) { t.loop.postDelayed(1500, [&t] { t.main->BtConnect.click(); }); }},
  };
  fp.env.vars["XDG_STATE_HOME"] = dir.str() + "/state";
  create();
  ASSERT_TRUE(ctx->routeJournal.open(fp.view()));
  clientUpAfterMs = -1;
  for (const auto& c : cases) {
    if (c.script) c.script(*this);
    std::optional<net::JournalRecord> whileConnecting;
    loop.postDelayed(500, [&] { whileConnecting = net::ParseJournal(readFile(ctx->routeJournal.path())); });
    connect(kOvpnServer);
    ASSERT_TRUE(whileConnecting) << c.name;
    ASSERT_TRUE(whileConnecting->client) << c.name;
    EXPECT_EQ(whileConnecting->client->pid, fp.processes.started.back()->pid) << c.name;
    EXPECT_EQ(whileConnecting->client->device, "tap0901") << c.name;
    EXPECT_TRUE(fp.processes.started.back()->ended) << c.name;
    EXPECT_TRUE(ctx->routeJournal.record().empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(ctx->routeJournal.path())) << c.name;
  }
}

// The program ends while connected and the client ignores the request to end: the driver's stop
// gives up at once (the loop is quitting), so the journal keeps naming the client for the next
// start, while the routes it listed are gone from it.
TEST_F(OpenVpnConnect, AClientThatOutlivesTheDisconnectStaysInTheJournal) {
  fp.env.vars["XDG_STATE_HOME"] = dir.str() + "/state";
  create();
  ASSERT_TRUE(ctx->routeJournal.open(fp.view()));
  connect(kOvpnServer);
  ASSERT_EQ(main->StatusBar1.text(), ConnectedStatus(kOvpnServer));
  tick();
  auto& client = *fp.processes.started.back();
  client.endsWhenAsked = false;
  loop.quit();
  main->BtDisconnect.click();
  loop.resetQuit();
  EXPECT_FALSE(client.ended);
  const auto record = net::ParseJournal(readFile(ctx->routeJournal.path()));
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->client);
  EXPECT_EQ(record->client->pid, client.pid);
  EXPECT_TRUE(record->sets.empty());
}

// Mend: the credentials file that cannot be written is shown, and nothing was started.
TEST_F(OpenVpnConnect, ACredentialsFileThatCannotBeWrittenEndsTheAttemptWithItsReason) {
  create();
  std::filesystem::remove_all(prog + "openvpn");
  connect(kOvpnServer);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.lastText().rfind("错误：Cannot create file", 0), 0u) << dialogs.lastText();
  EXPECT_TRUE(fp.processes.started.empty());
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle}));
}

}  // namespace
}  // namespace vesk::test
