// The main window connects for real, in a lab of the test's own (scripts/lab.sh): the connect
// controller on the terminal front end's loop (real time, as the dial-up service and openvpn
// are), the Linux platform bundle made inside the lab's client namespace, the lab's dial-up peer
// and OpenVPN servers. For each link mode and each route method: connect, the routing table
// while connected, traffic through the tunnel, disconnect, the table as it was. Also: a refused
// OpenVPN login, a link cut by the peer and brought back, and SIGTERM while connected.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "app/ConnectTexts.h"
#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/Program.h"
#include "common/ProfileFile.h"
#include "net/Netproc.h"
#include "os/linux/LinuxPlatform.h"
#include "support/FakeUi.h"
#include "support/Lab.h"
#include "support/LabSuite.h"
#include "support/MemoryNetwork.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Lab;

constexpr int kConnectMs = 30000;  // bound of a connect in the lab (OpenVPN's route delay is 2 s)
// The lab's servers (docs/lab.md).
constexpr const char* kPptpServer = "香港01";   // 198.18.1.3, 30 ms
constexpr const char* kL2tpServer = "日本01";   // 198.18.1.2, 80 ms
constexpr const char* kTcpServer = "美国02";    // 198.18.1.5
constexpr const char* kUdpServer = "美国03";    // 198.18.1.5
constexpr const char* kListed = "198.18.64.1";  // on the server side, in the modes' list
constexpr const char* kLocalGateway = "198.18.0.1";

struct Mode {
  const char* name;
  const char* server;
  const char* peer;  // the server side's tunnel address
};

struct Method {
  const char* name;
  bool lowerHalfDefault;  // 0.0.0.0/1 into the tunnel while connected
  bool listLocal;         // the list via the local gateway
  bool listTunnel;        // the list into the tunnel
};

const Method kMethods[] = {{"AllToRemoteGW", true, false, false},
                           {"MeToLocalGW", true, true, false},
                           {"MeToRemoteGW", false, false, true}};

class ConnectLab : public test::LabSuite {
 protected:
  static void SetUpTestSuite() {
    upLab([](Lab& lab) {
      // An address of the list, reachable on the server side both ways.
      lab.inServer({"ip", "addr", "add", std::string(kListed) + "/32", "dev", "lo"});
    });
  }

  void SetUp() override {
    NEED_ROOT();
    ASSERT_TRUE(lab_) << labError_;
    // The OpenVPN client is looked up on PATH.
    ::setenv("PATH", test::pathWithSbin().c_str(), 1);
    // The program directory: the lab's configuration and CA, our own route file.
    fs::create_directories(prog + "openvpn");
    fs::copy_file(lab_->programDir() + "/verudov.cfg", prog + "verudov.cfg");
    fs::copy_file(lab_->programDir() + "/openvpn/ca.crt", prog + "openvpn/ca.crt");
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    scope_.emplace(lab_->clientNs());
    platform::LinuxPlatformOptions options;
    options.programDir = prog;
    options.emulationDir = dir.file("emulation");
    options.runtimeDir = dir.file("run");
    bundle_ = platform::makeLinuxPlatform(options);
    routeFile(prog + "route.dat", "MeToRemoteGW");
  }
  void TearDown() override {
    main.reset();
    ctx.reset();
    bundle_.reset();
    scope_.reset();
  }

  platform::Platform& p() { return bundle_->view(); }

  // The acceleration modes and the overseas list: two networks, the listed address among them.
  // (In code page 936, as the program ships it.)
  void routeFile(const std::string& path, const std::string& overseas) {
    std::ofstream(path, std::ios::binary) << p().codePage->toAnsi(
        "[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=" + overseas +
        "\r\n[海外加速]\r\n198.18.64.0=255.255.255.0\r\n198.18.65.0=255.255.255.0\r\n");
  }

  // The main window as the login leaves it: the lab's servers in the store, logged in as demo.
  void create() {
    app.title = common::kAppTitle;
    state.tempDir = work;
    state.programDir = prog;
    state.ServerStorePath = work + "/vesksv";
    state.RoutePath = work + "/veskrt";
    state.ConfigPath = prog + "verudov.cfg";
    state.UserInfoPath = work + "/veskuif.dat";
    state.LoginUser = "demo";
    state.LoginPassword = "demo123";
    state.accountInfo = {"VIP用户", "2027-12-31", "不限"};
    routeFile(state.RoutePath, "MeToRemoteGW");
    const std::string openvpnPort = openVpnPort();
    {
      common::ProfileFile f(state.ServerStorePath, *p().codePage);
      struct S {
        const char *name, *ip, *port, *proto;
      };
      for (const S& s : {S{kPptpServer, "198.18.1.3", "1723", "1"}, S{kL2tpServer, "198.18.1.2", "1701", "2"},
                         S{kTcpServer, "198.18.1.5", openvpnPort.c_str(), "3"},
                         S{kUdpServer, "198.18.1.5", openvpnPort.c_str(), "4"}}) {
        f.writeString("NASLIST", s.name, s.ip);
        f.writeString("NASPORT", s.name, s.port);
        f.writeString("NASPROTO", s.name, s.proto);
        f.writeString("NASAREA", s.name, "实验室");
      }
    }
    ctx = std::make_unique<app::AppContext>(app, p(), state);
    main = std::make_unique<app::TFrmMain>(*ctx);
    main->openVpnTiming.logReadS = 1;  // a refused login is seen a second after the start
    ctx->FrmMain = main.get();
    main->FormCreate();
    main->form.show();
  }
  std::string openVpnPort() const {
    std::ifstream in(lab_->stateDir() + "/openvpn.out");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, std::regex("^OPENVPN_UDP=[0-9.]+:([0-9]+)"))) return m[1];
    return "1194";
  }

  // Picks the mode's server, its radio button and the route method, and presses connect: returns
  // when the attempt is over.
  void connect(const Mode& mode, const std::string& method) {
    routeFile(state.RoutePath, method);
    main->RB_jsmode_hwjs.click();  // reads the method again
    for (int i = 0; i < main->ListServer.count(); ++i)
      if (main->ListServer.item(i).caption == mode.server) main->ListServer.select(i);
    for (auto* r : {&main->RdPPTP, &main->RdL2TP, &main->RdOpenVPNTCP, &main->RdOpenVPNUDP})
      if (r->caption() == mode.name) r->click();
    ASSERT_EQ(main->LinkMode, mode.name);
    main->BtConnect.click();
  }
  bool pumpUntil(const std::function<bool()>& pred, int maxMs) { return test::pumpUntil(loop, pred, maxMs); }

  std::vector<std::string> table() {
    std::vector<platform::MibIpForwardRow> rows;
    EXPECT_EQ(p().ipHelper->getIpForwardTable(rows, true), 0u);
    return test::describeRoutes(rows);
  }
  bool hasRoute(const std::string& dest, const std::string& mask, std::uint32_t ifIndex,
                const std::string& gateway = "") {
    std::vector<platform::MibIpForwardRow> rows;
    p().ipHelper->getIpForwardTable(rows, true);
    for (const auto& r : rows)
      if (r.dest == net::InetAddr(dest) && r.mask == net::InetAddr(mask) && r.ifIndex == ifIndex &&
          (gateway.empty() || r.nextHop == net::InetAddr(gateway)))
        return true;
    return false;
  }
  net::TMibIfRow tunnel() {
    net::TMibIfRow row;
    row.index = main->VpnIfIndex;
    EXPECT_EQ(net::GetIfEntry(*p().ipHelper, row), 0u);
    return row;
  }

  // One link mode under each route method: connect, the table and traffic while connected,
  // disconnect, the table as it was.
  void eachMethod(const Mode& mode) {
    for (const Method& m : kMethods) {
      SCOPED_TRACE(std::string(mode.name) + " " + m.name);
      const auto before = table();
      const auto started = std::chrono::steady_clock::now();
      connect(mode, m.name);
      ASSERT_EQ(main->StatusBar1.text(), app::ConnectedStatus(mode.server)) << dialogs.lastText();
      ASSERT_TRUE(pumpUntil([&] { return main->BtDisconnect.enabled(); }, 2000));  // the first tick
      const auto took = std::chrono::steady_clock::now() - started;
      std::cerr << "[ connect ] " << mode.name << " " << m.name << ": "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                << " ms to the first tick\n";

      const std::uint32_t tun = main->VpnIfIndex;

      const std::string tunName = tunnel().name;
      ASSERT_NE(tun, 0u);
      EXPECT_EQ(hasRoute("0.0.0.0", "128.0.0.0", tun), m.lowerHalfDefault);
      EXPECT_TRUE(hasRoute("128.0.0.0", "128.0.0.0", tun) || !m.lowerHalfDefault);
      EXPECT_EQ(hasRoute("198.18.64.0", "255.255.255.0", main->RouteIfIndex, kLocalGateway), m.listLocal);
      EXPECT_EQ(hasRoute("198.18.65.0", "255.255.255.0", tun), m.listTunnel);
      // The listed address goes the method's way: past the tunnel, or through it.
      const std::string way = lab_->clientRouteTo(kListed);
      EXPECT_NE(way.find(" dev " + (m.listLocal ? std::string("eth0") : tunName) + " "), std::string::npos)
          << way;
      // Traffic through the tunnel: its counters move, and the listed address answers.
      const auto in = tunnel().inOctets;
      EXPECT_TRUE(lab_->pingFromClient(mode.peer));
      EXPECT_GE(tunnel().inOctets - in, 2u * 84u);
      EXPECT_TRUE(lab_->pingFromClient(kListed));

      main->BtDisconnect.click();
      EXPECT_EQ(main->StatusBar1.text(), app::kStatusIdle);
      EXPECT_EQ(table(), before);
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText();
  }

  test::TempDir dir;
  std::string prog = dir.str() + "/prog/";
  std::string work = dir.str() + "/work";
  std::optional<test::Netns::Scope> scope_;
  ui::PlainLoop loop;  // before the bundle: the dial-up service's threads post into it
  std::unique_ptr<platform::PlatformBundle> bundle_;
  test::ScriptedDialogs dialogs;
  ui::Application app{loop, dialogs};
  common::AppState state;
  std::unique_ptr<app::AppContext> ctx;
  std::unique_ptr<app::TFrmMain> main;
};

TEST_F(ConnectLab, DialUpModesUnderEachRouteMethodAndADroppedLinkComesBack) {
  create();
  eachMethod({"PPTP", kPptpServer, "198.19.0.1"});
  eachMethod({"L2TP", kL2tpServer, "198.19.0.1"});

  // The peer cuts the link: the watchdog sees it and dials again.
  connect({"PPTP", kPptpServer, "198.19.0.1"}, "MeToLocalGW");
  ASSERT_TRUE(pumpUntil([&] { return main->BtDisconnect.enabled(); }, 2000));
  const auto balloons = main->TrayIcon1.balloons().size();
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(lab_->value("LAB_DIALPEER_PID"))), SIGUSR1), 0);
  ASSERT_TRUE(pumpUntil([&] { return main->TrayIcon1.balloons().size() >= balloons + 2; }, kConnectMs));
  EXPECT_EQ(main->TrayIcon1.balloons()[balloons].title, "意外断线");
  EXPECT_EQ(main->TrayIcon1.balloons()[balloons + 1].title, "连接恢复");
  EXPECT_EQ(main->StatusBar1.text(), app::ConnectedStatus(kPptpServer));
  EXPECT_TRUE(hasRoute("198.18.64.0", "255.255.255.0", main->RouteIfIndex, kLocalGateway));
  EXPECT_TRUE(lab_->pingFromClient("198.19.0.1"));
  main->BtDisconnect.click();
  EXPECT_FALSE(hasRoute("198.18.64.0", "255.255.255.0", main->RouteIfIndex));
}

TEST_F(ConnectLab, OpenVpnModesUnderEachRouteMethodAndARefusedLogin) {
  create();
  eachMethod({"OpenVPN-UDP", kUdpServer, "198.19.250.1"});
  eachMethod({"OpenVPN-TCP", kTcpServer, "198.19.251.1"});

  const auto before = table();
  state.LoginPassword = "wrong";
  connect({"OpenVPN-UDP", kUdpServer, ""}, "MeToRemoteGW");
  EXPECT_EQ(dialogs.lastText(), "错误：错误691: 账号已经到期或者被封号,请登陆官网查询。");
  EXPECT_EQ(main->StatusBar1.text(), app::kStatusIdle);
  EXPECT_TRUE(main->BtConnect.enabled());
  EXPECT_EQ(table(), before);
}

// The whole program, as the front ends run it: start-up, login against the lab's back end, a
// connect over PPTP with the list via the local gateway; then SIGTERM to the process. The
// request reaches the loop, the window's close path disconnects and the routes go, the exit
// routines delete the working files.
TEST_F(ConnectLab, SigtermWhileConnectedTakesTheLinkDownAndEndsTheProgram) {
  routeFile(prog + "route.dat", "MeToLocalGW");
  const std::string temp = dir.file("temp");
  fs::create_directories(temp);
  ::setenv("temp", temp.c_str(), 1);
  ::setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);  // the route journal's home
  const auto before = table();
  app::AppContext context(app, p(), state);
  app::Program program(context);
  ASSERT_EQ(program.start(), app::StartResult::Ran);
  ASSERT_TRUE(pumpUntil([&] { return context.FrmLogin->initDone(); }, kConnectMs));
  context.FrmLogin->EditUserName.setText("demo");
  context.FrmLogin->EditPassword.setText("demo123");
  context.FrmLogin->BtLogin.click();
  ASSERT_NE(context.FrmMain, nullptr) << dialogs.lastText();
  app::TFrmMain& w = *context.FrmMain;
  for (int i = 0; i < w.ListServer.count(); ++i)
    if (w.ListServer.item(i).caption == kPptpServer) w.ListServer.select(i);
  w.RdPPTP.click();
  w.BtConnect.click();
  ASSERT_EQ(w.StatusBar1.text(), app::ConnectedStatus(kPptpServer)) << dialogs.lastText();
  ASSERT_TRUE(pumpUntil([&] { return w.BtDisconnect.enabled(); }, 2000));
  ASSERT_TRUE(hasRoute("198.18.64.0", "255.255.255.0", w.RouteIfIndex, kLocalGateway));
  const std::string phonebook = state.PhonebookFile;
  ASSERT_TRUE(fs::exists(phonebook));
  const std::string journal = context.routeJournal.path();
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(fs::exists(journal));

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(pumpUntil([&] { return app.terminated(); }, kConnectMs));
  program.runToEnd();
  EXPECT_EQ(table(), before);
  EXPECT_EQ(w.TrayIcon1.balloons().back().title, "连接已断开");
  EXPECT_FALSE(fs::exists(phonebook));
  EXPECT_FALSE(fs::exists(state.ServerStorePath));
  EXPECT_FALSE(fs::exists(journal));  // a clean end leaves nothing to replay
}

}  // namespace
}  // namespace vesk
