// The dial-up link modes end to end, in a lab of the test's own (scripts/lab.sh): the phonebook
// entry the program writes, the dialer TRAS on the program's message loop, the emulated dial-up
// service of the Linux platform and the lab's dial-up peer. A dial brings up a TUN interface that
// carries packets; refusals and faults give their codes and leave nothing behind; a cut link reads
// as a drop; hang-up removes everything. Also: the lab's servers answer with their own delays.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>

#include "common/Phonebook.h"
#include "net/Netproc.h"
#include "os/emulated/EmulatedRas.h"
#include "os/emulated/LinuxDialHost.h"
#include "os/linux/LinuxPlatform.h"
#include "ras/TRAS.h"
#include "support/Lab.h"
#include "support/LabSuite.h"
#include "support/MemoryNetwork.h"
#include "support/Netns.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk {
namespace {

using platform::MibIfRow;
using platform::MibIpForwardRow;
using test::Lab;
using test::NsProcess;

constexpr int kDialMs = 20000;  // bound of a dial in the lab (the slowest server is 200 ms away)
constexpr const char* kPptpServer = "198.18.1.3";   // 香港01, 30 ms
constexpr const char* kL2tpServer = "198.18.1.2";   // 日本01, 80 ms
constexpr const char* kPeerAddress = "198.19.0.1";  // the lab peer's end of every link

std::uint32_t addr(const std::string& dotted) {
  return net::InetAddr(dotted);
}

class DialupLab : public test::LabSuite {
 protected:
  void SetUp() override {
    NEED_ROOT();
    ASSERT_TRUE(lab_) << labError_;
    // The program runs on the client side: the platform (its netlink socket) and the service's
    // link threads, started from this thread, live there.
    scope_.emplace(lab_->clientNs());
    platform::LinuxPlatformOptions options;
    options.emulationDir = dir_.file("emulation");
    options.runtimeDir = dir_.file("run");
    bundle_ = platform::makeLinuxPlatform(options);
    platform_ = bundle_->view();
  }
  void TearDown() override {
    dialer_.reset();
    ownRas_.reset();
    bundle_.reset();
    scope_.reset();
  }

  platform::IpHelper& ip() { return *platform_.ipHelper; }

  // The connect controller's steps: write the entry, fill a new dialer, dial, pump the loop until
  // ConnectState reaches 600 (bounded here). Returns ConnectState, or the dial's own refusal.
  std::uint32_t connect(const std::string& linkMode, const std::string& server,
                        const std::string& user = "demo", const std::string& password = "demo123",
                        bool useRemoteGateway = false) {
    common::WritePhonebookEntry(linkMode, phonebook_, useRemoteGateway, *platform_.codePage);
    dialer_.reset();
    dialer_ = std::make_unique<ras::TRAS>(platform_, loop_);
    dialer_->EntryName = common::kPhonebookEntry;
    dialer_->setPhoneBookPath(phonebook_);
    dialer_->PhoneNumber = server;
    dialer_->UserName = user;
    dialer_->Password = password;
    states_.clear();
    dialer_->OnStateChanged = [this](ras::TRAS& d) { states_.push_back(d.ConnectState()); };
    if (std::uint32_t refused = dialer_->Dial(); refused != 0) return refused;
    EXPECT_TRUE(test::pumpUntil(
        loop_, [&] { return dialer_->ConnectState() >= 600; }, kDialMs));
    return dialer_->ConnectState();
  }

  // Polls CurrentStatus as the watchdog does, from a timer of the loop, until the line reads
  // state 8193 (bounded).
  bool watchForDrop(int maxMs) {
    const ui::TimerId watchdog = loop_.startTimer(250, [this] {
      // The text goes to StatusStr; the state is what is watched.
      (void)dialer_->CurrentStatus();
    });
    const bool dropped = test::pumpUntil(
        loop_, [&] { return dialer_->ConnectState() == 8193; }, maxMs);
    loop_.stopTimer(watchdog);
    return dropped;
  }

  // Interfaces of the emulated service on the client side.
  std::vector<MibIfRow> links() {
    std::vector<MibIfRow> rows, out;
    net::ReadIfTable(ip(), rows);
    for (auto& r : rows)
      if (r.name.rfind("vesk-ppp", 0) == 0) out.push_back(r);
    return out;
  }
  std::vector<MibIpForwardRow> routes() {
    std::vector<MibIpForwardRow> rows;
    EXPECT_EQ(ip().getIpForwardTable(rows, true), 0u);
    return rows;
  }
  bool hasRoute(const std::string& dest, const std::string& mask, std::uint32_t ifIndex) {
    return test::holdsRoute(routes(), dest, mask, "", ifIndex);
  }

  // A dial-up peer of the test's own on the lab's server side (with a fault), and a service of
  // the test's own in the platform, pointed at that peer's ports; answerTimeoutMs bounds each
  // handshake answer. peer null: the service dials a port where nothing listens.
  std::unique_ptr<NsProcess> ownPeer(const char* fault, int answerTimeoutMs = 3000) {
    platform::emulated::EmulatedRasOptions options;
    options.timing.connectTimeoutMs = 3000;
    options.timing.answerTimeoutMs = answerTimeoutMs;
    std::unique_ptr<NsProcess> peer;
    if (fault == nullptr) {
      options.pptpPort = options.l2tpPort = 9;  // discard: closed in the lab
    } else {
      peer = std::make_unique<NsProcess>(
          lab_->serverNs(), std::vector<std::string>{test::binDir() + "/vesk-dialpeer", "--data",
                                                     lab_->stateDir() + "/backend.db", "--pptp-port", "0",
                                                     "--l2tp-port", "0", "--tun", "dpeer9", "--pool",
                                                     "198.19.9.0/24", "--fault", fault, "--watch-stdin"});
      std::smatch m;
      const std::string ready = peer->waitLine("ready");
      EXPECT_TRUE(std::regex_search(ready, m, std::regex("pptp=(\\d+) l2tp=(\\d+)"))) << ready;
      options.pptpPort = static_cast<std::uint16_t>(std::stoi(m[1]));
      options.l2tpPort = static_cast<std::uint16_t>(std::stoi(m[2]));
    }
    dialer_.reset();  // it holds the service it was made with
    ownRas_ = std::make_unique<platform::emulated::EmulatedRas>(
        *platform_.codePage, std::make_unique<platform::emulated::LinuxDialHost>(), options);
    platform_.ras = ownRas_.get();
    return peer;
  }

  std::optional<test::Netns::Scope> scope_;
  test::TempDir dir_;
  std::string phonebook_ = dir_.file("pb.dat");
  ui::PlainLoop loop_;  // the terminal front end's loop: real time, as the service is
  std::unique_ptr<platform::PlatformBundle> bundle_;
  platform::Platform platform_;
  std::unique_ptr<platform::emulated::EmulatedRas> ownRas_;
  std::unique_ptr<ras::TRAS> dialer_;
  std::vector<std::uint16_t> states_;
};

TEST_F(DialupLab, EachLinkModeDialsALinkThatCarriesPackets) {
  struct Case {
    const char* name;
    const char* server;
    const char* description;
  };
  const Case cases[] = {{"PPTP", kPptpServer, "VESK dial-up link (emulated, PPTP)"},
                        {"L2TP", kL2tpServer, "VESK dial-up link (emulated, L2TP)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(connect(c.name, c.server), 8192u) << dialer_->StatusStr;
    EXPECT_EQ(states_, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 14, 18, 8192}));
    EXPECT_EQ(dialer_->ConnectError(), 0u);
    EXPECT_EQ(dialer_->StatusStr, "Connected/Online");

    // The projection, and the interface that holds it.
    ASSERT_EQ(dialer_->GetIPAddress(), 0u);
    EXPECT_EQ(dialer_->ServerIP(), kPeerAddress);
    EXPECT_EQ(dialer_->ClientIP().rfind("198.19.0.", 0), 0u) << dialer_->ClientIP();
    const std::uint32_t ifIndex = net::IpToIfIndex(ip(), dialer_->ClientIP());
    ASSERT_NE(ifIndex, 0u);
    MibIfRow before;
    before.index = ifIndex;
    ASSERT_EQ(net::GetIfEntry(ip(), before), 0u);
    EXPECT_EQ(before.name.rfind("vesk-ppp", 0), 0u) << before.name;
    EXPECT_EQ(before.descr, c.description);
    EXPECT_TRUE(hasRoute(dialer_->ServerIP(), "255.255.255.255", ifIndex));

    // A ping through the link is answered by the peer, and the counters move.
    ASSERT_TRUE(lab_->pingFromClient(dialer_->ServerIP()));
    MibIfRow after;
    after.index = ifIndex;
    ASSERT_EQ(net::GetIfEntry(ip(), after), 0u);
    EXPECT_GE(after.outOctets, before.outOctets + 2 * 84);
    EXPECT_GE(after.inOctets, before.inOctets + 2 * 84);
    EXPECT_EQ(dialer_->CurrentStatus(), "Connected/Online");

    // Hang-up: the handle, the interface and its route are gone.
    const std::string client = dialer_->ClientIP();
    std::int32_t disconnectError = -1;
    dialer_->OnDisconnect = [&](ras::TRAS&, std::int32_t error, const std::string&) {
      disconnectError = error;
    };
    EXPECT_EQ(dialer_->Disconnect(), 0u);
    EXPECT_EQ(dialer_->RASConn(), 0u);
    EXPECT_EQ(disconnectError, 6);  // the status of a connection that is no more
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(net::IpToIfIndex(ip(), client), 0u);
    EXPECT_FALSE(hasRoute(kPeerAddress, "255.255.255.255", 0));
    EXPECT_EQ(dialer_->CurrentStatus(), "Not Connected");
  }
}

TEST_F(DialupLab, RefusedAccountsGet691AndLeaveNoInterface) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::uint32_t state;
  };
  const Case cases[] = {{"wrong password", "demo", "nope", 691},
                        {"unknown user", "nobody", "demo123", 691},
                        {"expired account", "expired", "expired123", 691},
                        {"free account", "free", "free123", 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(connect("PPTP", kPptpServer, c.user, c.password), c.state);
    if (c.state == 691) {
      EXPECT_EQ(dialer_->ConnectError(), 691u);
      EXPECT_EQ(dialer_->LastError(), 691);
      EXPECT_EQ(states_.back(), 691u);
      EXPECT_NE(dialer_->StatusStr.find("(emulated dial-up service)"), std::string::npos)
          << dialer_->StatusStr;
      EXPECT_TRUE(links().empty());
    }
    EXPECT_EQ(dialer_->Disconnect(), 0u);
    EXPECT_TRUE(links().empty());
  }
}

TEST_F(DialupLab, ACutLinkReadsAsADropWithTheInterfaceGone) {
  enum class Cut { LabPeerCutsAll, DropFault, SilentPeer };
  struct Case {
    const char* name;
    Cut cut;
    int withinMs;  // from the cut to the drop read by the watchdog's poll
  };
  const Case cases[] = {
      {"the peer cuts every link (SIGUSR1)", Cut::LabPeerCutsAll, 2000},
      {"the peer's drop fault", Cut::DropFault, 4000},
      {"the peer falls silent", Cut::SilentPeer, platform::dialwire::kDeadAfterMs + 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NsProcess> peer;
    if (c.cut == Cut::DropFault) peer = ownPeer("drop=1");
    if (c.cut == Cut::SilentPeer) peer = ownPeer("none");
    ASSERT_EQ(connect("PPTP", kPptpServer), 8192u) << dialer_->StatusStr;
    ASSERT_EQ(dialer_->GetIPAddress(), 0u);
    ASSERT_NE(net::IpToIfIndex(ip(), dialer_->ClientIP()), 0u);
    const auto cutAt = std::chrono::steady_clock::now();
    if (c.cut == Cut::LabPeerCutsAll) {
      ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(lab_->value("LAB_DIALPEER_PID"))), SIGUSR1), 0);
    }
    if (c.cut == Cut::SilentPeer) peer->signal(SIGSTOP);

    ASSERT_TRUE(watchForDrop(c.withinMs + 2000));
    EXPECT_LE(std::chrono::steady_clock::now() - cutAt, std::chrono::milliseconds(c.withinMs));
    EXPECT_EQ(dialer_->LastError(), 807);  // the line was interrupted
    EXPECT_EQ(dialer_->ConnectError(), 807u);
    EXPECT_NE(dialer_->StatusStr.find("(emulated dial-up service)"), std::string::npos) << dialer_->StatusStr;
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(net::IpToIfIndex(ip(), dialer_->ClientIP()), 0u);
    EXPECT_EQ(dialer_->GetIPAddress(), 668u);
    EXPECT_EQ(dialer_->Disconnect(), 0u);
    EXPECT_EQ(dialer_->CurrentStatus(), "Not Connected");
    if (peer) peer->signal(SIGCONT);
  }
}

TEST_F(DialupLab, DialFailuresGiveTheCodesTheControllerMaps) {
  struct Case {
    const char* name;
    const char* fault;  // nullptr: nothing listens
    const char* linkMode;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"PPTP peer stalls", "stall", "PPTP", 619},           {"L2TP peer stalls", "stall", "L2TP", 789},
      {"peer refuses with 651", "refuse=651", "PPTP", 651}, {"PPTP nothing listens", nullptr, "PPTP", 800},
      {"L2TP nothing listens", nullptr, "L2TP", 789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = ownPeer(c.fault, 500);
    EXPECT_EQ(connect(c.linkMode, kPptpServer), c.code);
    EXPECT_EQ(dialer_->ConnectError(), c.code);
    EXPECT_FALSE(dialer_->StatusStr.empty());
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(dialer_->Disconnect(), 0u);
  }
}

TEST_F(DialupLab, TheRemoteGatewayTakesTheDefaultRouteUntilHangUp) {
  const auto before = routes();
  ASSERT_EQ(connect("PPTP", kPptpServer, "demo", "demo123", true), 8192u) << dialer_->StatusStr;
  ASSERT_EQ(dialer_->GetIPAddress(), 0u);
  const std::uint32_t ifIndex = net::IpToIfIndex(ip(), dialer_->ClientIP());
  ASSERT_NE(ifIndex, 0u);
  EXPECT_TRUE(hasRoute("0.0.0.0", "128.0.0.0", ifIndex));
  EXPECT_TRUE(hasRoute("128.0.0.0", "128.0.0.0", ifIndex));
  // The link's own packets keep their way to the server.
  bool carrier = false;
  for (const auto& r : routes())
    carrier =
        carrier || (r.dest == addr(kPptpServer) && r.mask == 0xFFFFFFFF && r.nextHop == addr("198.18.0.1"));
  EXPECT_TRUE(carrier);
  // Traffic to any other address now goes through the link (the back end answers).
  MibIfRow a;
  a.index = ifIndex;
  ASSERT_EQ(net::GetIfEntry(ip(), a), 0u);
  ASSERT_TRUE(lab_->pingFromClient("198.18.2.1"));
  MibIfRow b;
  b.index = ifIndex;
  ASSERT_EQ(net::GetIfEntry(ip(), b), 0u);
  EXPECT_GE(b.outOctets, a.outOctets + 2 * 84);

  EXPECT_EQ(dialer_->Disconnect(), 0u);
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
  const Case cases[] = {
      {"198.18.1.1", 150}, {"198.18.1.2", 80}, {"198.18.1.3", 30}, {"198.18.1.4", 200}, {"198.18.1.6", 20}};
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
}  // namespace vesk
