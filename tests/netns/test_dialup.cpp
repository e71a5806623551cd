// The emulated dial-up service for real, in a lab of the test's own (scripts/lab.sh): dials to
// the lab's dial-up peer bring up a TUN interface that carries packets, refusals and faults give
// their codes and leave nothing behind, a cut link reads as a drop, hang-up removes everything;
// and the lab's servers answer with their own delays.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>

#include "platform/emulated/EmulatedRas.h"
#include "platform/emulated/LinuxDialHost.h"
#include "platform/emulated/RasErrors.h"
#include "platform/linux/IconvCodePage.h"
#include "platform/linux/LinuxIpHelper.h"
#include "support/Lab.h"
#include "support/QueueDispatcher.h"
#include "support/TestSupport.h"

namespace vesk::platform::emulated {
namespace {

using test::Lab;
using test::NsProcess;

constexpr int kDialMs = 20000;  // bound of a dial to the lab (the slowest server is 200 ms away)
constexpr const char* kPptpServer = "198.18.1.3";  // 香港01, 30 ms
constexpr const char* kL2tpServer = "198.18.1.2";  // 日本01, 80 ms

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls a condition of the kernel or of the link's thread, which post nothing (bounded).
bool eventually(const std::function<bool()>& pred, int maxMs) {
  const std::int64_t deadline = nowMs() + maxMs;
  while (!pred()) {
    if (nowMs() > deadline) return false;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);
  }
  return true;
}

class DialupLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::runningAsRoot()) return;
    try {
      lab_ = new Lab();
    } catch (const std::exception& e) {
      labError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }

  void SetUp() override {
    if (!test::runningAsRoot()) GTEST_SKIP() << "needs root (network namespaces)";
    ASSERT_TRUE(lab_) << labError_;
    scope_.emplace(lab_->clientNs());
    ipHelper_ = std::make_unique<LinuxIpHelper>();
    options.timing.paceMs = 20;
    options.timing.connectTimeoutMs = 3000;
    options.timing.answerTimeoutMs = 3000;
    writePhonebook(1, false);
  }
  void TearDown() override {
    ras.reset();
    ipHelper_.reset();
    scope_.reset();
  }

  void writePhonebook(int strategy, bool remoteGateway) {
    test::writeFile(phonebook_, "[ZORADAD]\r\nEncoding=1\r\nType=2\r\nVpnStrategy=" + std::to_string(strategy) +
                                    "\r\nIpPrioritizeRemote=" + (remoteGateway ? "1" : "0") + "\r\nPhoneNumber=\r\n");
  }

  // Dials from the client namespace (the service's threads start here, so they live there).
  void dial(const std::string& server, const std::string& user = "demo", const std::string& password = "demo123") {
    if (!ras) ras = std::make_unique<EmulatedRas>(codePage_, std::make_unique<LinuxDialHost>(), options, &dispatcher_);
    states.clear();
    error = 0;
    RasDialParams p;
    p.entryName = "ZORADAD";
    p.phoneNumber = server;
    p.userName = user;
    p.password = password;
    ASSERT_EQ(ras->dial(phonebook_, p,
                        [this](std::uint32_t s, std::uint32_t e) {
                          if (e) error = e;
                          else states.push_back(s);
                        },
                        handle),
              0u);
    ASSERT_TRUE(dispatcher_.runUntil(
        [&] { return error != 0 || (!states.empty() && states.back() == rasstate::kConnected); }, kDialMs));
  }

  // Interfaces of the emulated service in the client namespace, with their rows.
  std::vector<MibIfRow> links() {
    std::vector<MibIfRow> rows, out;
    EXPECT_EQ(ipHelper_->getIfTable(rows, true), 0u);
    for (auto& r : rows)
      if (r.name.rfind("vesk-ppp", 0) == 0) out.push_back(r);
    return out;
  }
  std::vector<MibIpForwardRow> routes() {
    std::vector<MibIpForwardRow> rows;
    EXPECT_EQ(ipHelper_->getIpForwardTable(rows, true), 0u);
    return rows;
  }
  bool hasRoute(const std::string& dest, const std::string& mask, std::uint32_t ifIndex) {
    for (const auto& r : routes())
      if (r.dest == *dialwire::parseDottedQuad(dest) && r.mask == *dialwire::parseDottedQuad(mask) &&
          (ifIndex == 0 || r.ifIndex == ifIndex))
        return true;
    return false;
  }
  bool ping(const std::string& address) {
    return lab_->inClient({"ping", "-c", "2", "-i", "0.2", "-W", "3", "-n", "-q", address}).ok();
  }
  // A dial-up peer of the test's own in the lab's server side, with a fault; the service is
  // pointed at its ports.
  std::unique_ptr<NsProcess> ownPeer(const std::string& fault) {
    auto peer = std::make_unique<NsProcess>(
        lab_->serverNs(),
        std::vector<std::string>{test::binDir() + "/vesk-dialpeer", "--data", lab_->stateDir() + "/backend.db",
                                 "--pptp-port", "0", "--l2tp-port", "0", "--tun", "dpeer9", "--pool",
                                 "198.19.9.0/24", "--fault", fault, "--watch-stdin"});
    std::smatch m;
    const std::string ready = peer->waitLine("ready");
    EXPECT_TRUE(std::regex_search(ready, m, std::regex("pptp=(\\d+) l2tp=(\\d+)"))) << ready;
    options.pptpPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    options.l2tpPort = static_cast<std::uint16_t>(std::stoi(m[2]));
    return peer;
  }

  static Lab* lab_;
  static std::string labError_;
  std::optional<test::Netns::Scope> scope_;
  test::TempDir dir_;
  std::string phonebook_ = dir_.file("pb.dat");
  IconvCodePage codePage_;
  test::QueueDispatcher dispatcher_;
  std::unique_ptr<LinuxIpHelper> ipHelper_;
  EmulatedRasOptions options;
  std::unique_ptr<EmulatedRas> ras;
  RasConnHandle handle = 0;
  std::vector<std::uint32_t> states;
  std::uint32_t error = 0;
};

Lab* DialupLab::lab_ = nullptr;
std::string DialupLab::labError_;

TEST_F(DialupLab, EachTunnelTypeBringsUpALinkThatCarriesPackets) {
  struct Case {
    const char* name;
    int strategy;
    const char* server;
    const char* device;
  };
  const Case cases[] = {{"PPTP", 1, kPptpServer, "WAN Miniport (PPTP) (emulated)"},
                        {"L2TP", 3, kL2tpServer, "WAN Miniport (L2TP) (emulated)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writePhonebook(c.strategy, false);
    dial(c.server);
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(states, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 14, 18, 8192}));
    RasConnStatus status;
    ASSERT_EQ(ras->getConnectStatus(handle, status), 0u);
    EXPECT_EQ(status.state, 8192u);
    EXPECT_EQ(status.deviceName, c.device);

    std::string client, server;
    ASSERT_EQ(ras->getProjectionIp(handle, client, server), 0u);
    EXPECT_EQ(server, "198.19.0.1");
    EXPECT_EQ(client.rfind("198.19.0.", 0), 0u) << client;

    // The interface: named as documented, the projected address, the peer at its other end.
    auto ifs = links();
    ASSERT_EQ(ifs.size(), 1u);
    EXPECT_EQ(ifs[0].name, ras->interfaceName(handle));
    EXPECT_NE(ifs[0].descr.find("emulated"), std::string::npos) << ifs[0].descr;
    std::vector<MibIpAddrRow> addrs;
    ASSERT_EQ(ipHelper_->getIpAddrTable(addrs, true), 0u);
    bool found = false;
    for (const auto& a : addrs) found = found || (a.index == ifs[0].index && dialwire::dottedQuad(a.addr) == client);
    EXPECT_TRUE(found) << "no " << client << " on " << ifs[0].name;
    EXPECT_TRUE(hasRoute(server, "255.255.255.255", ifs[0].index));

    // A ping through the link is answered by the peer, and the counters move.
    MibIfRow before = ifs[0];
    ASSERT_TRUE(ping(server));
    MibIfRow after;
    after.index = before.index;
    ASSERT_EQ(ipHelper_->getIfEntry(after), 0u);
    EXPECT_GE(after.outOctets, before.outOctets + 2 * 84);
    EXPECT_GE(after.inOctets, before.inOctets + 2 * 84);

    EXPECT_EQ(ras->hangUp(handle), 0u);
    EXPECT_TRUE(links().empty());
    EXPECT_FALSE(hasRoute(server, "255.255.255.255", 0));
    EXPECT_EQ(ras->getConnectStatus(handle, status), 6u);
  }
}

TEST_F(DialupLab, RefusedAccountsGet691AndLeaveNoInterface) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
  };
  const Case cases[] = {{"wrong password", "demo", "nope"},
                        {"unknown user", "nobody", "demo123"},
                        {"expired account", "expired", "expired123"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dial(kPptpServer, c.user, c.password);
    EXPECT_EQ(error, 691u);
    EXPECT_EQ(states.back(), rasstate::kAuthenticate);
    EXPECT_TRUE(links().empty());
    std::string text;
    ASSERT_EQ(ras->getErrorString(error, text), 0u);
    EXPECT_NE(text.find("emulated"), std::string::npos);
    EXPECT_EQ(ras->hangUp(handle), 0u);
  }
  dial(kPptpServer, "free", "free123");  // the free account may dial
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ras->hangUp(handle), 0u);
}

TEST_F(DialupLab, ThePeerCuttingTheLinkReadsAsADropWithTheInterfaceGone) {
  dial(kPptpServer);
  ASSERT_EQ(error, 0u);
  ASSERT_EQ(links().size(), 1u);
  const pid_t peer = static_cast<pid_t>(std::stol(lab_->value("LAB_DIALPEER_PID")));
  ASSERT_EQ(::kill(peer, SIGUSR1), 0);  // the peer cuts every link, without goodbye
  RasConnStatus status;
  EXPECT_TRUE(eventually([&] { return ras->getConnectStatus(handle, status) == 0 && status.state == 8193; }, 5000));
  EXPECT_EQ(status.error, rascode::kVpnInterrupted);
  EXPECT_TRUE(links().empty());
  std::string client, server;
  EXPECT_EQ(ras->getProjectionIp(handle, client, server), 668u);
  EXPECT_EQ(ras->hangUp(handle), 0u);
  EXPECT_EQ(ras->getConnectStatus(handle, status), 6u);
}

TEST_F(DialupLab, ASilentPeerIsNoticedWithinTheDeadTime) {
  auto peer = ownPeer("none");
  dial(kPptpServer);
  ASSERT_EQ(error, 0u);
  peer->signal(SIGSTOP);
  const std::int64_t stopped = nowMs();
  RasConnStatus status;
  ASSERT_TRUE(eventually([&] { return ras->getConnectStatus(handle, status) == 0 && status.state == 8193; },
                         dialwire::kDeadAfterMs + 3000));
  EXPECT_LE(nowMs() - stopped, dialwire::kDeadAfterMs + 1500);
  EXPECT_EQ(status.error, rascode::kVpnInterrupted);
  EXPECT_TRUE(links().empty());
  EXPECT_EQ(ras->hangUp(handle), 0u);
}

TEST_F(DialupLab, PeerFaultsAndUnreachableServersGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* fault;  // nullptr: nothing listens
    int strategy;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"PPTP peer stalls", "stall", 1, 619},      {"L2TP peer stalls", "stall", 3, 789},
      {"peer refuses with 651", "refuse=651", 1, 651}, {"PPTP nothing listens", nullptr, 1, 800},
      {"L2TP nothing listens", nullptr, 3, 789},
  };
  options.timing.answerTimeoutMs = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ras.reset();  // takes the ports of this case's peer
    std::unique_ptr<NsProcess> peer;
    if (c.fault) {
      peer = ownPeer(c.fault);
    } else {
      options.pptpPort = options.l2tpPort = 9;  // discard: closed in the lab
    }
    writePhonebook(c.strategy, false);
    dial(kPptpServer);
    EXPECT_EQ(error, c.code);
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(ras->hangUp(handle), 0u);
  }
}

TEST_F(DialupLab, DropFaultCutsAConnectedLinkAfterItsTime) {
  auto peer = ownPeer("drop=0.5");
  dial(kPptpServer);
  ASSERT_EQ(error, 0u);
  RasConnStatus status;
  EXPECT_TRUE(eventually([&] { return ras->getConnectStatus(handle, status) == 0 && status.state == 8193; }, 5000));
  EXPECT_EQ(status.error, rascode::kVpnInterrupted);
  EXPECT_TRUE(links().empty());
  EXPECT_EQ(ras->hangUp(handle), 0u);
}

TEST_F(DialupLab, TheRemoteGatewayTakesTheDefaultRouteUntilHangUp) {
  writePhonebook(1, true);
  const auto before = routes();
  dial(kPptpServer);
  ASSERT_EQ(error, 0u);
  auto ifs = links();
  ASSERT_EQ(ifs.size(), 1u);
  EXPECT_TRUE(hasRoute("0.0.0.0", "128.0.0.0", ifs[0].index));
  EXPECT_TRUE(hasRoute("128.0.0.0", "128.0.0.0", ifs[0].index));
  // The link's own packets keep their way to the server.
  bool carrier = false;
  for (const auto& r : routes())
    carrier = carrier || (r.dest == *dialwire::parseDottedQuad(kPptpServer) && r.mask == 0xFFFFFFFF &&
                          r.nextHop == *dialwire::parseDottedQuad("198.18.0.1"));
  EXPECT_TRUE(carrier);
  // Traffic to any other address now goes through the link (the back end answers).
  MibIfRow a = ifs[0];
  ASSERT_TRUE(ping("198.18.2.1"));
  MibIfRow b;
  b.index = a.index;
  ASSERT_EQ(ipHelper_->getIfEntry(b), 0u);
  EXPECT_GE(b.outOctets, a.outOctets + 2 * 84);

  EXPECT_EQ(ras->hangUp(handle), 0u);
  const auto after = routes();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].dest, before[i].dest);
    EXPECT_EQ(after[i].ifIndex, before[i].ifIndex);
  }
}

TEST_F(DialupLab, ServersAnswerPingsWithTheirOwnDelays) {
  struct Case {
    const char* address;
    int delayMs;
  };
  const Case cases[] = {{"198.18.1.1", 150}, {"198.18.1.2", 80}, {"198.18.1.3", 30}, {"198.18.1.4", 200},
                        {"198.18.1.6", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = lab_->inClient({"ping", "-c", "3", "-i", "0.2", "-W", "2", "-n", "-q", c.address});
    ASSERT_TRUE(r.ok()) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("= ([0-9.]+)/"))) << r.output;
    const double minMs = std::stod(m[1]);
    EXPECT_GE(minMs, c.delayMs);
    EXPECT_LT(minMs, c.delayMs + 10);
  }
}

}  // namespace
}  // namespace vesk::platform::emulated
