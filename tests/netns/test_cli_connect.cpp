// `vesk connect` as a user runs it, a process in the client namespace of a lab (the suite's
// own): it logs in against the lab's back end, connects over OpenVPN-UDP and over PPTP, carries
// traffic, and takes the link down on SIGINT with the routing table as it was; a password the
// OpenVPN server refuses ends in the 691 text and a failure; a run killed while connected, or
// while its OpenVPN client still connects, leaves nothing behind once the program starts again;
// a server it does not know, a link mode the server does not offer, or an end request while
// connecting change nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ConnectTexts.h"
#include "net/RouteJournal.h"
#include "support/Lab.h"
#include "support/LabSuite.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Lab;
using test::NsProcess;

constexpr int kConnectMs = 30000;               // a connect in the lab takes a few seconds
constexpr int kEndMs = 30000;                   // the disconnect and the exit routines
constexpr const char* kListed = "198.18.64.1";  // in the route file's overseas list

std::int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

class CliConnectLab : public test::LabSuite {
 protected:
  static void SetUpTestSuite() {
    upLab([](Lab& lab) {
      // An address of the list on the server side, so that it answers whichever way it is routed.
      lab.inServer({"ip", "addr", "add", std::string(kListed) + "/32", "dev", "lo"});
    });
  }

  void SetUp() override {
    NEED_ROOT();
    ASSERT_TRUE(lab_) << labError_;
    // The program directory: the lab's configuration and CA, a route file of the test's own.
    fs::create_directories(prog + "/openvpn");
    fs::copy_file(lab_->programDir() + "/verudov.cfg", prog + "/verudov.cfg");
    fs::copy_file(lab_->programDir() + "/openvpn/ca.crt", prog + "/openvpn/ca.crt");
    routeFile("MeToRemoteGW");
  }

  // The overseas mode's method and its list (two networks, the listed address among them), in
  // code page 936 as the program ships it (ASCII here but the names of the modes).
  void routeFile(const std::string& overseasMethod) {
    const std::string text = "[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=" + overseasMethod +
                             "\r\n[海外加速]\r\n198.18.64.0=255.255.255.0\r\n198.18.65.0=255.255.255.0\r\n";
    test::CommandResult r =
        test::runCommand({"iconv", "-f", "UTF-8", "-t", "GBK", "-o", prog + "/route.dat"}, text);
    ASSERT_TRUE(r.ok()) << r.output;
  }

  // vesk with the lab's environment and a state home of the test's own, in the client namespace.
  std::unique_ptr<NsProcess> vesk(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"env"};
    std::ifstream env(lab_->value("LAB_ENV"));
    for (std::string line; std::getline(env, line);)
      if (!line.empty()) argv.push_back(line);
    argv.push_back("PATH=" + test::pathWithSbin());  // openvpn
    argv.push_back("XDG_STATE_HOME=" + dir.file("state"));
    argv.push_back(test::binDir() + "/vesk");
    argv.insert(argv.end(), args.begin(), args.end());
    for (const char* a : {"--update=no", "--program-dir"}) argv.push_back(a);
    argv.push_back(prog);
    return std::make_unique<NsProcess>(lab_->clientNs(), argv, NsProcess::Output::Separate);
  }
  std::unique_ptr<NsProcess> connect(const std::string& server, const std::string& mode,
                                     const std::string& user = "demo",
                                     const std::string& password = "demo123") const {
    return vesk({"connect", "--user", user, "--password", password, "--server", server, "--link-mode", mode});
  }

  std::string table() const { return lab_->inClient({"ip", "-4", "route", "show", "table", "main"}).output; }
  // The processes in the client namespace that are an OpenVPN client.
  std::vector<long> openVpnClientPids() const {
    std::istringstream pids(test::runCommand({"ip", "netns", "pids", lab_->clientNs()}).output);
    std::vector<long> out;
    for (long pid; pids >> pid;)
      if (test::readFile("/proc/" + std::to_string(pid) + "/comm") == "openvpn\n") out.push_back(pid);
    return out;
  }
  int openVpnClients() const { return static_cast<int>(openVpnClientPids().size()); }
  // The client the route journal in the test's state home names; 0: none (or no journal).
  long journalClient() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.file("state") + "/vesk", ec)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("routes") || !name.ends_with(".journal")) continue;
      const auto record = net::ParseJournal(test::readFile(e.path().string()));
      if (record && record->client) return record->client->pid;
    }
    return 0;
  }
  // A back end of the test's own over a copy of the lab's data, changed by the admin commands
  // given, and the program directory's configuration pointing at it. It ends with the test.
  std::unique_ptr<NsProcess> ownBackend(const std::vector<std::vector<std::string>>& changes) const {
    const std::string db = dir.file("login.db");
    fs::copy_file(lab_->stateDir() + "/backend.db", db);
    for (const auto& change : changes) {
      std::vector<std::string> argv{test::binDir() + "/vesk-backend", "--data", db};
      argv.insert(argv.end(), change.begin(), change.end());
      const test::CommandResult r = test::runCommand(argv);
      if (!r.ok()) throw std::runtime_error(r.output);
    }
    fs::create_directories(dir.file("files"));
    auto backend = std::make_unique<NsProcess>(
        lab_->serverNs(),
        std::vector<std::string>{test::binDir() + "/vesk-backend", "--data", db, "--files", dir.file("files"),
                                 "--address", "198.18.2.1", "--port", "0", "--watch-stdin"});
    const std::string port = backend->waitLine("port=").substr(5);
    test::writeFile(prog + "/verudov.cfg",
                    "[zoradad]\r\nLoginServerCount=1\r\nLoginServer1=http://198.18.2.1:" + port +
                        "\r\nUpdateServerCount=0\r\nDefaultProto=OpenVPN-UDP\r\n");
    return backend;
  }

  test::TempDir dir;
  std::string prog = dir.str() + "/prog";
};

struct LinkCase {
  const char* name;
  const char* server;
  const char* mode;
  const char* method;
  const char* peer;  // the server side's tunnel address
};

TEST_F(CliConnectLab, ConnectsCarriesTrafficAndOnSigintDisconnectsWithTheTableAsItWas) {
  const LinkCase cases[] = {
      {"OpenVPN-UDP, list into the tunnel", "美国03", "OpenVPN-UDP", "MeToRemoteGW", "198.19.250.1"},
      {"PPTP, list via the local gateway", "香港01", "PPTP", "MeToLocalGW", "198.19.0.1"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    routeFile(c.method);
    const std::string before = table();
    const auto started = std::chrono::steady_clock::now();
    auto p = connect(c.server, c.mode);
    ASSERT_NO_THROW(p->waitLine(app::ConnectedStatus(c.server), kConnectMs)) << p->err();
    std::cerr << "[ vesk connect ] " << c.name << ": connected after " << msSince(started) << " ms\n";
    EXPECT_NO_THROW(p->waitLine(app::kRatePrefix, 3000));  // the watchdog's first tick
    EXPECT_TRUE(lab_->pingFromClient(c.peer));
    EXPECT_TRUE(lab_->pingFromClient(kListed));
    const std::string way = lab_->clientRouteTo(kListed);
    EXPECT_EQ(way.find(" dev eth0 ") != std::string::npos, std::string(c.method) == "MeToLocalGW") << way;

    p->signal(SIGINT);
    EXPECT_EQ(p->waitExit(kEndMs), 0) << p->out() << p->err();
    EXPECT_NE(p->out().find(std::string(app::kStatusDisconnecting) + "\n"), std::string::npos) << p->out();
    EXPECT_TRUE(p->out().ends_with(std::string(app::kStatusIdle) + "\n")) << p->out();
    EXPECT_NE(p->err().find("连接成功: 已成功连接到【" + std::string(c.server) + "】！\n"), std::string::npos)
        << p->err();
    EXPECT_NE(p->err().find("连接已断开: "), std::string::npos) << p->err();
    EXPECT_EQ(table(), before);
    EXPECT_EQ(openVpnClients(), 0);
  }
}

// The login server knows an account that the OpenVPN server does not (a login database ahead of
// the servers'): the login is accepted, the client's is refused.
TEST_F(CliConnectLab, APasswordTheOpenVpnServerRefusesEndsInThe691TextAndExit3) {
  const auto login = ownBackend({{"account", "add", "stale", "stale123"}});
  const std::string before = table();

  auto p = vesk({"connect", "--user", "stale", "--password", "stale123", "--server", "美国03"});
  EXPECT_EQ(p->waitExit(kConnectMs), 3) << p->out() << p->err();
  EXPECT_NE(p->err().find("错误：错误691: 账号已经到期或者被封号,请登陆官网查询。\n"), std::string::npos)
      << p->err();
  EXPECT_TRUE(p->out().ends_with(std::string(app::kStatusIdle) + "\n")) << p->out();
  EXPECT_EQ(p->err().find("连接成功"), std::string::npos) << p->err();
  EXPECT_EQ(table(), before);
  EXPECT_EQ(openVpnClients(), 0);
}

// kill -9 while connected over OpenVPN with the list via the local gateway: the list's routes and
// the client stay behind; the next start of the program (here `vesk login`, with the same state
// home) removes both before the login.
TEST_F(CliConnectLab, KilledWhileConnectedTheNextStartLeavesNoRouteOfTheListAndNoClient) {
  routeFile("MeToLocalGW");
  const std::string before = table();
  auto p = connect("美国03", "OpenVPN-UDP");
  // The routes go in after the connected status; the watchdog's first tick comes after them.
  ASSERT_NO_THROW(p->waitLine(app::kRatePrefix, kConnectMs)) << p->err();
  p->signal(SIGKILL);
  ASSERT_EQ(p->waitExit(kEndMs), 128 + SIGKILL);
  EXPECT_NE(table().find("198.18.64.0/24 via 198.18.0.1 dev eth0"), std::string::npos) << table();
  EXPECT_EQ(openVpnClients(), 1);

  const auto started = std::chrono::steady_clock::now();
  auto next = vesk({"login", "--user", "demo", "--password", "demo123"});
  EXPECT_EQ(next->waitExit(kEndMs), 0) << next->out() << next->err();
  std::cerr << "[ vesk login ] after the kill: " << msSince(started) << " ms\n";
  EXPECT_EQ(table().find("198.18.64.0/24"), std::string::npos) << table();
  EXPECT_EQ(table().find("198.18.65.0/24"), std::string::npos) << table();
  EXPECT_EQ(openVpnClients(), 0);
  EXPECT_EQ(table(), before);
}

// kill -9 while the OpenVPN client still tries to reach a server that never answers (an address
// in the lab where nothing is): the journal names the client from its start, so the next start
// stops it and clears its device, although the link never came up.
TEST_F(CliConnectLab, KilledWhileTheClientConnectsTheNextStartLeavesNoClient) {
  const auto backend = ownBackend({{"server", "add", "美国09", "198.18.3.1", "1194", "4", "美国", "--info",
                                    "无人应答", "--online", "5"}});
  const std::string before = table();
  auto p = connect("美国09", "OpenVPN-UDP");
  ASSERT_NO_THROW(p->waitLine(app::ConnectingStatus("美国09", false), kConnectMs)) << p->err();
  // Until the client runs and the journal names it (the note follows the start at once).
  const auto started = std::chrono::steady_clock::now();
  long client = 0;
  while (client == 0 && msSince(started) < kConnectMs) {
    const auto pids = openVpnClientPids();
    if (pids.size() == 1 && journalClient() == pids[0])
      client = pids[0];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(client, 0) << "clients " << openVpnClients() << ", journal names " << journalClient() << "\n"
                       << p->err();
  p->signal(SIGKILL);
  ASSERT_EQ(p->waitExit(kEndMs), 128 + SIGKILL);
  ASSERT_EQ(openVpnClientPids(), std::vector<long>{client});  // still trying

  auto next = vesk({"login", "--user", "demo", "--password", "demo123"});
  EXPECT_EQ(next->waitExit(kEndMs), 0) << next->out() << next->err();
  EXPECT_EQ(openVpnClients(), 0);
  EXPECT_EQ(lab_->inClient({"ip", "-4", "-o", "addr", "show", "dev", "tap0901"}).output, "");
  EXPECT_EQ(table(), before);
}

// An unknown server and a link mode the server does not offer are refused after the login,
// before anything changes; SIGTERM while the link comes up cancels the attempt (exit 6).
TEST_F(CliConnectLab, NothingChangesWhenTheChoiceIsRefusedOrTheProgramEndsWhileConnecting) {
  const std::string before = table();
  struct Case {
    const char* name;
    const char* server;
    const char* mode;
    const char* says;
  };
  const Case cases[] = {
      {"unknown server", "火星01", "PPTP",
       "no server '火星01'; there are: 美国01, 日本01, 香港01, 免费01, 中国01"},
      {"mode not offered", "美国03", "PPTP", "does not offer PPTP; it offers: OpenVPN-UDP"},
  };
  for (const Case& c : cases) {
    auto p = connect(c.server, c.mode);
    EXPECT_EQ(p->waitExit(kEndMs), 4) << c.name << "\n" << p->err();
    EXPECT_NE(p->err().find(c.says), std::string::npos) << c.name << "\n" << p->err();
    EXPECT_EQ(p->out(), "") << c.name;
  }

  auto p = connect("美国03", "OpenVPN-UDP");
  ASSERT_NO_THROW(p->waitLine(app::ConnectingStatus("美国03", false), kConnectMs)) << p->err();
  p->signal(SIGTERM);
  EXPECT_EQ(p->waitExit(kEndMs), 6) << p->out() << p->err();
  EXPECT_TRUE(p->out().ends_with(std::string(app::kStatusIdle) + "\n")) << p->out();
  EXPECT_NE(p->err().find("asked to end before the link was up"), std::string::npos) << p->err();
  EXPECT_EQ(openVpnClients(), 0);
  EXPECT_EQ(table(), before);
}

}  // namespace
}  // namespace vesk
