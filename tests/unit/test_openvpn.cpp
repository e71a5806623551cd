// The OpenVPN driver over scripted processes, a scripted adapter list and the virtual-time loop;
// the adapter-list texts; running a tool and waiting for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/AdapterInfo.h"
#include "net/Netproc.h"
#include "openvpn/OpenVPN.h"
#include "openvpn/execwait.h"
#include "os/fake/FakePlatform.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::openvpn {
namespace {

namespace fs = std::filesystem;
using platform::AdapterAddress;
using platform::AdapterRecord;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The adapter list of a machine with a LAN card and the TAP adapter; everything else unused.
class FakeAdapters : public platform::IpHelper {
 public:
  // Records returned by getAdaptersInfo, in list order. failWith, when nonzero, makes that call
  // return the code without filling its output. reads counts the calls.
  std::vector<AdapterRecord> adapters;
  std::uint32_t failWith = 0;
  int reads = 0;
  // These three queries report success with no rows or no entry. The driver tests depend only on
  // the adapter list and the route table.
  std::uint32_t getIfTable(std::vector<platform::MibIfRow>&, bool) override { return 0; }
  std::uint32_t getIfEntry(platform::MibIfRow&) override { return platform::kErrorNotFound; }
  std::uint32_t getIpAddrTable(std::vector<platform::MibIpAddrRow>&, bool) override { return 0; }
  // The routing table that the forward-table calls read and edit.
  std::vector<platform::MibIpForwardRow> routes;  // the routing table
  std::uint32_t getIpForwardTable(std::vector<platform::MibIpForwardRow>& out, bool) override {
    out = routes;
    return 0;
  }
  // Reports success without adding a row, so only routes a test puts in routes ever exist.
  std::uint32_t createIpForwardEntry(const platform::MibIpForwardRow&) override { return 0; }
  // Deletes the first row whose destination, mask, next hop and interface index all match, and
  // returns kErrorNotFound when none does. A host route through a different gateway therefore
  // survives a delete aimed at another one.
  std::uint32_t deleteIpForwardEntry(const platform::MibIpForwardRow& row) override {
    for (auto it = routes.begin(); it != routes.end(); ++it)
      if (it->dest == row.dest && it->mask == row.mask && it->nextHop == row.nextHop &&
          it->ifIndex == row.ifIndex) {
        routes.erase(it);
        return 0;
      }
    return platform::kErrorNotFound;
  }
  std::uint32_t getAdaptersInfo(std::vector<AdapterRecord>& out) override {
    ++reads;
    if (failWith) return failWith;
    out = adapters;
    return 0;
  }
};

AdapterRecord adapter(const std::string& name, std::uint32_t index, const std::string& ip,
                      const std::string& gateway) {
  AdapterRecord r;
  r.adapterName = name;
  r.index = index;
  r.ipAddresses = {{ip, ip == "0.0.0.0" ? "0.0.0.0" : "255.255.255.0"}};
  if (!gateway.empty()) r.gateways = {{gateway, ""}};
  return r;
}

constexpr const char* kTap = "{FAKE-TAP-0901}";

// A program directory with its client folder, the fakes, and a driver attached to them.
struct DriverLab {
  // Creates the client folder with an executable script so ClientProgram finds a program there.
  // The TAP instance is registered under kTapHardwareId. The LAN card is index 2 with a gateway,
  // and the TAP adapter is index 7 with no address. A clear request from the driver empties the
  // TAP address, as a real clear would.
  DriverLab() {
    fs::create_directories(prog.path() / "openvpn");
    writeFile(prog.file("openvpn/openvpn"), "#!/bin/sh\n");
    fs::permissions(prog.file("openvpn/openvpn"), fs::perms::owner_all);
    fp.env.programDirValue = prog.str() + "/";
    fp.view().ipHelper = &ip;
    fp.tap.registered = {{kTapHardwareId, kTap}};
    ip.adapters = {adapter("{LAN}", 2, "198.18.0.5", "198.18.0.1"), adapter(kTap, 7, "0.0.0.0", "")};
    fp.tap.onClear = [this] { tapGets("0.0.0.0", ""); };
    attach();
  }
  // Hands the driver the fakes and the current timing.
  void attach() {
    // cancelRequested reads lab.cancel live, so scripted steps can set it mid-wait. clientStarted
    // records the pid, the virtual time and the Connected flag at the moment of the call.
    OpenVpnContext c{.platform = &fp.view(),
                     .loop = &loop,
                     .cancelRequested = [this] { return cancel; },
                     .clientStarted =
                         [this](long pid) {
                           told.push_back({pid, loop.now(), vpn.Connected});
                         }};
    // The timing is copied at attach, so connect() attaches again and picks up any change a test
    // made to lab.timing.
    c.timing = timing;
    vpn.Attach(std::move(c));
  }
  // Replaces the TAP record in place and keeps its index, as the driver looks it up by index.
  void tapGets(const std::string& address, const std::string& gateway) {
    for (auto& a : ip.adapters)
      if (a.adapterName == kTap) a = adapter(kTap, a.index, address, gateway);
  }
  // Scheduled steps run only when the driver pumps the virtual loop during its waits.
  void at(int ms, std::function<void()> fn) { loop.postDelayed(ms, std::move(fn)); }
  // Runs ConnectVPN; returns the virtual milliseconds it took.
  std::int64_t connect(const std::string& address = "198.18.0.1", const std::string& port = "1194",
                       const std::string& proto = "UDP", const std::string& password = "secret") {
    attach();
    // ConnectVPN blocks while advancing virtual time, so the difference is the attempt's length in
    // virtual milliseconds.
    const std::int64_t start = loop.now();
    vpn.ConnectVPN(address, port, proto, "alice", password);
    return loop.now() - start;
  }
  std::string file(const std::string& name) const { return prog.file("openvpn/" + name); }
  // The most recently started process; only valid after a start was requested.
  platform::fake::FakeProcesses::FakeProcess& client() { return *fp.processes.started.back(); }

  TempDir prog;
  platform::fake::FakePlatform fp;
  FakeAdapters ip;
  ui::VirtualLoop loop;
  bool cancel = false;
  struct Told {
    long pid;
    std::int64_t at;
    bool connected;
  };
  std::vector<Told> told;  // clientStarted calls
  OpenVpnTiming timing;
  // Declared last, so it is destroyed first, while the loop and platform it was attached to still
  // exist.
  TOpenVPN vpn;
};

// Joins the arguments with single spaces so the whole command line compares as one string.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// At 300 ms the TAP adapter has an address but no gateway, which does not count. At 2000 ms the
// gateway appears, and the attempt ends connected after exactly 2000 ms.
TEST(OpenVpnDriver, StartsTheClientHiddenInItsFolderWithTheConnectLine) {
  struct Case {
    const char* name;
    const char* proto;
    const char* lowered;
  };
  const Case cases[] = {{"tcp", "TCP", "tcp"}, {"udp", "UDP", "udp"}};
  for (const auto& c : cases) {
    DriverLab lab;
    lab.at(300, [&] { lab.tapGets("198.19.250.2", ""); });
    lab.at(2000, [&] { lab.tapGets("198.19.250.2", "198.19.250.1"); });
    const auto took = lab.connect("vpn1.example.net", "443", c.proto);
    ASSERT_EQ(lab.fp.processes.requests.size(), 1u) << c.name;
    const auto& r = lab.fp.processes.requests[0];
    EXPECT_EQ(r.file, lab.file("openvpn")) << c.name;
    EXPECT_EQ(r.directory, lab.prog.str() + "/openvpn") << c.name;
    EXPECT_EQ(r.show, platform::ShowCommand::Hide) << c.name;
    EXPECT_EQ(joined(r.arguments),
              std::string("--client --dev tun --proto ") + c.lowered +
                  " --remote vpn1.example.net 443 --auth-user-pass user.dat --nobind --redirect-gateway def1"
                  " --comp-lzo --verb 3 --mute 20 --route-method ipapi --route-delay 2 --ca ca.crt"
                  " --ns-cert-type server --persist-key --persist-tun --log log.txt"
                  " --dev tap0901 --dev-type tun")
        << c.name;
    // Connected once the adapter has an address and a gateway, with its values read.
    EXPECT_TRUE(lab.vpn.Connected) << c.name;
    EXPECT_EQ(took, 2000) << c.name;
    EXPECT_EQ(lab.vpn.ErrorMsg, "") << c.name;
    EXPECT_EQ(lab.vpn.TapIndex, 7u) << c.name;
    EXPECT_EQ(lab.vpn.TapIP, "198.19.250.2") << c.name;
    EXPECT_EQ(lab.vpn.TapMask, "255.255.255.0\r") << c.name;
    EXPECT_EQ(lab.vpn.TapGateway, "198.19.250.1") << c.name;
    EXPECT_FALSE(lab.client().ended) << c.name;
  }
}

// An old, world-writable user.dat and an old log with a refusal are left in place. The driver must
// rewrite user.dat as user line, password line, each ending "\r\n", and make it owner read/write
// only. The code page 936 case checks the password is written through the code page.
TEST(OpenVpnDriver, WritesTheCredentialsOwnerOnlyAndDeletesTheOldLog) {
  struct Case {
    const char* name;
    const char* password;
    const char* bytes;
  };
  const Case cases[] = {{"password", "secret", "alice\r\nsecret\r\n"},
                        {"empty password", "", "alice\r\n\r\n"},
                        {"code page 936", "密码", "alice\r\n\xC3\xDC\xC2\xEB\r\n"}};
  for (const auto& c : cases) {
    DriverLab lab;
    writeFile(lab.file("user.dat"), "old\r\nold\r\nold\r\n");
    fs::permissions(lab.file("user.dat"), fs::perms::all);
    writeFile(lab.file("log.txt"), "AUTH_FAILED from the last attempt\n");
    // The first log read comes at 5 s, so a six-second attempt would report the stale refusal if
    // the old log survived.
    lab.timing.connectTimeoutS = 6;  // past the first log read
    lab.connect("198.18.0.1", "1194", "TCP", c.password);
    EXPECT_EQ(readFile(lab.file("user.dat")), c.bytes) << c.name;
    EXPECT_EQ(fs::status(lab.file("user.dat")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write)
        << c.name;
    EXPECT_FALSE(fs::exists(lab.file("log.txt"))) << c.name;  // deleted before the start
    EXPECT_EQ(lab.vpn.ErrorMsg, kNoServerText) << c.name;     // not the old log's refusal
  }
}

// With the folder gone, user.dat cannot be created. The error is raised before any process is
// requested.
TEST(OpenVpnDriver, ACredentialsFileThatCannotBeWrittenRaisesBeforeTheStart) {
  DriverLab lab;
  fs::remove_all(lab.prog.path() / "openvpn");
  EXPECT_THROW(lab.connect(), FileCreateError);
  EXPECT_TRUE(lab.fp.processes.requests.empty());
}

// Traces, with the first log read at 5 s and reads every 5 s after: a refusal at 100 ms is seen at
// 5000; one added at 5500 is seen at 10000; anything unseen runs to the 60000 ms limit. An address
// left behind adds the stop's 5 s wait, giving 65000. A cancel at 1250 ms ends the attempt then,
// with no message.
TEST(OpenVpnDriver, EndsAsTheAdapterTheLogTheClockOrTheUserDecide) {
  struct Case {
    const char* name;
    std::function<void(DriverLab&)> script;
    bool connected;
    const char* error;
    std::int64_t tookMs;
    int askedToEnd;
  };
  const Case cases[] = {
      {"refusal written at once is seen at the first read, after 5 s",
       [](DriverLab& l) {
         l.at(100, [&l] {
           writeFile(l.file("log.txt"), "x\nAUTH: Received control message: AUTH_FAILED\n");
           // The client has already ended, so the driver does not ask it to end: askedToEnd stays
           // 0.
           l.client().ended = true;  // the client leaves by itself
         });
       },
       false, kAuthFailedText, 5000, 0},
      {"refusal written after the first read is seen at the next, 5 s later",
       [](DriverLab& l) {
         l.at(100, [&l] { writeFile(l.file("log.txt"), "starting\n"); });
         l.at(5500, [&l] { writeFile(l.file("log.txt"), "starting\nAUTH_FAILED\n"); });
       },
       false, kAuthFailedText, 10000, 1},
      {"lower-case mark is not a refusal",
       [](DriverLab& l) { l.at(100, [&l] { writeFile(l.file("log.txt"), "auth_failed\n"); }); }, false,
       kNoServerText, 60000, 1},
      // The scripted client leaves its address behind: the stop clears it after 5 s.
      {"address without a gateway never counts",
       [](DriverLab& l) { l.at(1000, [&l] { l.tapGets("198.19.250.2", ""); }); }, false, kNoServerText, 65000,
       1},
      {"gateway without an address never counts",
       [](DriverLab& l) { l.at(1000, [&l] { l.tapGets("0.0.0.0", "198.19.250.1"); }); }, false, kNoServerText,
       60000, 1},
      {"cancel before an address: no wait for it",
       [](DriverLab& l) { l.at(1250, [&l] { l.cancel = true; }); }, false, "", 1250, 1},
      {"a failing adapter list does not abandon the client",
       [](DriverLab& l) {
         // From the start, the adapter list fails with that code; the driver keeps waiting instead
         // of ending the client.
         l.at(0, [&l] { l.ip.failWith = 31; });
         l.at(1000, [&l] {
           // At 1000 ms the list works again and shows a full address, so the attempt connects at
           // 1000.
           l.ip.failWith = 0;
           l.tapGets("198.19.250.2", "198.19.250.1");
         });
       },
       true, "", 1000, 0},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    c.script(lab);
    const auto took = lab.connect();
    EXPECT_EQ(lab.vpn.Connected, c.connected) << c.name;
    EXPECT_EQ(lab.vpn.ErrorMsg, c.error) << c.name;
    EXPECT_EQ(took, c.tookMs) << c.name;
    EXPECT_EQ(lab.client().askedToEnd, c.askedToEnd) << c.name;
    // The client survives exactly when the attempt connected.
    EXPECT_EQ(lab.client().ended, !c.connected) << c.name;
  }
}

// clientStarted fires once per successful start, at the start time before any waiting, while
// Connected is still false. A failed start or a rejected address gives no call.
TEST(OpenVpnDriver, TellsOfTheClientAsSoonAsItRunsAndOfNoOtherStart) {
  struct Case {
    const char* name;
    std::function<void(DriverLab&)> script;
    const char* address;
    std::size_t told;
  };
  const Case cases[] = {
      {"started, the link comes up later",
       [](DriverLab& l) { l.at(2000, [&l] { l.tapGets("198.19.250.2", "198.19.250.1"); }); }, "198.18.0.1",
       1},
      {"started, never connects", nullptr, "198.18.0.1", 1},
      {"the start fails", [](DriverLab& l) { l.fp.processes.startSucceeds = false; }, "198.18.0.1", 0},
      {"no address: nothing starts", nullptr, "198.18.0.1 --up x", 0},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    if (c.script) c.script(lab);
    const std::int64_t start = lab.loop.now();
    lab.connect(c.address);
    ASSERT_EQ(lab.told.size(), c.told) << c.name;
    if (c.told == 0) continue;
    EXPECT_EQ(lab.told[0].pid, lab.client().pid) << c.name;
    EXPECT_EQ(lab.told[0].at, start) << c.name;  // before the first step of the wait
    EXPECT_FALSE(lab.told[0].connected) << c.name;
  }
}

// Accepted means a dotted quad of four octets each ≤ 255, or a host name whose labels are
// non-empty and do not end with a hyphen. The port is plain digits from 1 to 65535, and the
// protocol is TCP or UDP in any letter case. A rejection returns at once with kNoServerText, no
// process and no user.dat.
TEST(OpenVpnDriver, RefusesWhatIsNotAnAddressPortOrProtocolAtOnce) {
  struct Case {
    const char* name;
    const char* address;
    const char* port;
    const char* proto;
    bool accepted;
  };
  const Case cases[] = {
      {"dotted quad", "198.18.0.1", "1194", "UDP", true},
      {"host name", "vpn-1.example.net", "65535", "TCP", true},
      {"single label", "localhost", "1", "tcp", true},
      {"option", "--config", "1194", "UDP", false},
      {"blank inside", "198.18.0.1 --up", "1194", "UDP", false},
      {"trailing blank", "198.18.0.1 ", "1194", "UDP", false},
      {"short address", "10.1", "1194", "UDP", false},
      {"octet too big", "198.18.0.256", "1194", "UDP", false},
      {"label ends with hyphen", "vpn-.example.net", "1194", "UDP", false},
      {"empty label", "vpn..example.net", "1194", "UDP", false},
      {"empty address", "", "1194", "UDP", false},
      {"port 0", "198.18.0.1", "0", "UDP", false},
      {"port too big", "198.18.0.1", "65536", "UDP", false},
      {"port with sign", "198.18.0.1", "+80", "UDP", false},
      {"port with option", "198.18.0.1", "1194 --up", "UDP", false},
      {"empty port", "198.18.0.1", "", "UDP", false},
      {"other protocol", "198.18.0.1", "1194", "SCTP", false},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    // A full TAP address is present before the start. With clearing disabled it stays, so an
    // accepted attempt connects with no wait and took is 0 either way.
    lab.tapGets("198.19.250.2", "198.19.250.1");
    lab.fp.tap.onClear = nullptr;  // the stale address stays: an accepted attempt connects at once
    const auto took = lab.connect(c.address, c.port, c.proto);
    EXPECT_EQ(took, 0) << c.name;
    EXPECT_EQ(lab.fp.processes.requests.size(), c.accepted ? 1u : 0u) << c.name;
    EXPECT_EQ(lab.vpn.ErrorMsg, c.accepted ? "" : kNoServerText) << c.name;
    EXPECT_EQ(fs::exists(lab.file("user.dat")), c.accepted) << c.name;
  }
}

// Three lookups in turn: the folder copy while it is executable, then the copy found through PATH,
// then none when PATH holds no such program.
TEST(OpenVpnDriver, FindsTheClientProgramInItsFolderElseOnThePath) {
  DriverLab lab;
  EXPECT_EQ(lab.vpn.ClientProgram(), lab.file("openvpn"));
  // Removing the execute bits makes the folder copy not count.
  fs::permissions(lab.file("openvpn"), fs::perms::owner_read | fs::perms::owner_write);  // not a program
  TempDir bin;
  writeFile(bin.file("openvpn"), "#!/bin/sh\n");
  fs::permissions(bin.file("openvpn"), fs::perms::owner_all);
  lab.fp.env.vars["PATH"] = "relative:" + bin.str();
  EXPECT_EQ(lab.vpn.ClientProgram(), bin.file("openvpn"));
  lab.fp.env.vars["PATH"] = "/nonexistent";
  EXPECT_EQ(lab.vpn.ClientProgram(), "");
  // Nothing to start: the attempt fails at once.
  EXPECT_EQ(lab.connect(), 0);
  EXPECT_EQ(lab.vpn.ErrorMsg, kNoServerText);
  EXPECT_TRUE(lab.fp.processes.requests.empty());
}

// Only a registration under exactly "tap0901" counts; "TAP0901" still leads to an install. A
// registered adapter that still holds an address gets a clear request, and one without an address
// gets no driver call. A one-second limit keeps each failing attempt short.
TEST(OpenVpnDriver, InstallsTheAdapterWhenNoneIsRegisteredAndClearsALeftOverAddress) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> registered;
    std::string tapAddress;
    std::vector<std::string> driverCalls;
  };
  const Case cases[] = {
      {"none registered", {}, "0.0.0.0", {"install:tap0901"}},
      {"only another letter case", {{"TAP0901", kTap}}, "0.0.0.0", {"install:tap0901"}},
      {"registered, no address", {{"tap0901", kTap}}, "0.0.0.0", {}},
      {"registered with an address left over", {{"tap0901", kTap}}, "198.19.250.9", {"clear:tap0901"}},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    lab.fp.tap.registered = c.registered;
    lab.tapGets(c.tapAddress, c.tapAddress == "0.0.0.0" ? "" : "198.19.250.1");
    lab.timing.connectTimeoutS = 1;
    lab.connect();
    EXPECT_EQ(lab.fp.tap.log, c.driverCalls) << c.name;
    EXPECT_FALSE(lab.vpn.Connected) << c.name;
  }
}

// Traces: the address goes at 50 ms, so the stop takes 50 ms and is not forced. When the address
// stays, the stop waits the full 5 s and counts as forced. When the client ignores the request, it
// is killed at 5 s and the clear empties the address at once, so the total is 5000. Every case
// asks exactly once and ends with TapIP 0.0.0.0.
TEST(OpenVpnDriver, StopsTheClientGentlyThenByForceWithBoundedWaits) {
  struct Case {
    const char* name;
    bool clientEndsWhenAsked;
    bool addressGoesWithIt;
    bool forced;
    std::int64_t tookMs;
  };
  // Timing: the client gets 5 s after the request, 2 s after the kill, the address 5 s.
  const Case cases[] = {
      {"ends when asked and takes its address along", true, true, false, 50},
      {"ends when asked, address stays: cleared after 5 s", true, false, true, 5000},
      {"ignores the request: killed after 5 s, address cleared", false, false, true, 5000},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    // Address and gateway appear as soon as the loop first runs, so connect() returns connected.
    lab.at(0, [&] { lab.tapGets("198.19.250.2", "198.19.250.1"); });
    lab.connect();
    ASSERT_TRUE(lab.vpn.Connected) << c.name;
    lab.client().endsWhenAsked = c.clientEndsWhenAsked;
    if (c.addressGoesWithIt) lab.at(50, [&] { lab.tapGets("0.0.0.0", ""); });
    const std::int64_t start = lab.loop.now();
    lab.vpn.DisconnectVPN();
    EXPECT_EQ(lab.loop.now() - start, c.tookMs) << c.name;
    EXPECT_FALSE(lab.vpn.Connected) << c.name;
    EXPECT_TRUE(lab.client().ended) << c.name;
    EXPECT_EQ(lab.client().askedToEnd, 1) << c.name;
    EXPECT_EQ(lab.vpn.StopForced, c.forced) << c.name;
    EXPECT_EQ(lab.vpn.TapIP, "0.0.0.0") << c.name;
  }
}

// The client's host route to its server goes via the local gateway; a client that ends without
// taking it away (killed, or ended while still setting its routes up) leaves it to the driver.
TEST(OpenVpnDriver, AHostRouteToTheServerThatTheClientLeftIsRemovedOnceItHasEnded) {
  const auto hostRoute = [](const char* gateway, std::uint32_t ifIndex) {
    platform::MibIpForwardRow r;
    r.dest = net::InetAddr("198.18.1.5");
    r.mask = 0xFFFFFFFF;
    r.nextHop = net::InetAddr(gateway);
    r.ifIndex = ifIndex;
    return r;
  };
  struct Case {
    const char* name;
    const char* server;
    bool routeBefore;  // the same host route was there before the start
    bool clientTakesItAway;
    std::size_t routesAfter;
  };
  const Case cases[] = {
      {"left by a client that ignored the request: removed", "198.18.1.5", false, false, 1},
      {"taken away by the client: nothing to do", "198.18.1.5", false, true, 1},
      {"there before the start: stays", "198.18.1.5", true, false, 2},
      {"server by host name: the route is not known, stays", "vpn1.example.net", false, false, 2},
  };
  for (const auto& c : cases) {
    DriverLab lab;
    // Another host route to the server, through another gateway, was there all along.
    lab.ip.routes = {hostRoute("198.18.0.254", 2)};
    if (c.routeBefore) lab.ip.routes.push_back(hostRoute("198.18.0.1", 2));
    lab.at(0, [&] {
      // Added after the start, as the client's own route, unless the case already put it there
      // before.
      if (!c.routeBefore) lab.ip.routes.push_back(hostRoute("198.18.0.1", 2));
      lab.tapGets("198.19.250.2", "198.19.250.1");
    });
    lab.connect(c.server);
    ASSERT_TRUE(lab.vpn.Connected) << c.name;
    lab.client().endsWhenAsked = c.clientTakesItAway;
    // The client takes its route away itself at 50 ms, so the driver finds nothing left to remove.
    if (c.clientTakesItAway) lab.at(50, [&] { lab.ip.routes.pop_back(); });
    lab.vpn.DisconnectVPN();
    EXPECT_TRUE(lab.client().ended) << c.name;
    ASSERT_EQ(lab.ip.routes.size(), c.routesAfter) << c.name;
    // Whatever was removed, the first route left is the one through 198.18.0.254.
    EXPECT_EQ(lab.ip.routes[0].nextHop, net::InetAddr("198.18.0.254")) << c.name;
  }
}

// The second DisconnectVPN runs inside the first one's pumped wait for a client that will not end
// on request. Both must return with the client ended.
TEST(OpenVpnDriver, ANestedDisconnectDuringTheStopIsHarmless) {
  DriverLab lab;
  lab.at(0, [&] { lab.tapGets("198.19.250.2", "198.19.250.1"); });
  lab.connect();
  lab.client().endsWhenAsked = false;
  lab.at(300, [&] { lab.vpn.DisconnectVPN(); });  // a second press while the first waits
  lab.vpn.DisconnectVPN();
  EXPECT_TRUE(lab.client().ended);
  EXPECT_FALSE(lab.vpn.Connected);
}

TEST(OpenVpnDriver, ARunningClientIsStoppedBeforeTheNextStart) {
  DriverLab lab;
  lab.at(0, [&] { lab.tapGets("198.19.250.2", "198.19.250.1"); });
  lab.connect();
  auto first = lab.fp.processes.started.at(0);
  // The address is cleared so the second attempt does not connect at once on the old values, and
  // it times out after 1 s.
  lab.tapGets("0.0.0.0", "");
  lab.timing.connectTimeoutS = 1;
  lab.connect();
  EXPECT_TRUE(first->ended);
  EXPECT_EQ(first->askedToEnd, 1);
  EXPECT_EQ(lab.fp.processes.started.size(), 2u);
}

TEST(OpenVpnDriver, AClientStillRunningIsAskedToEndWithTheDriver) {
  DriverLab lab;
  // A driver with only a platform and a loop: no cancel or start callbacks.
  auto vpn = std::make_unique<TOpenVPN>(OpenVpnContext{.platform = &lab.fp.view(), .loop = &lab.loop});
  lab.at(0, [&] { lab.tapGets("198.19.250.2", "198.19.250.1"); });
  vpn->ConnectVPN("198.18.0.1", "1194", "UDP", "alice", "secret");
  ASSERT_TRUE(vpn->Connected);
  auto client = lab.fp.processes.started.at(0);
  vpn.reset();
  EXPECT_EQ(client->askedToEnd, 1);
  EXPECT_TRUE(client->ended);
}

// --- adapter list -------------------------------------------------------------------------------

TEST(AdapterInfo, FormatsAddressListsAndHardwareAddresses) {
  using net::IpAddrListText;
  EXPECT_EQ(IpAddrListText({}), "");
  EXPECT_EQ(IpAddrListText({{"10.0.0.2", "255.0.0.0"}}), "A: 10.0.0.2 M: 255.0.0.0\r");
  EXPECT_EQ(IpAddrListText({{"10.0.0.2", "255.0.0.0"}, {"192.168.1.4", "255.255.255.0"}}),
            "A: 10.0.0.2 M: 255.0.0.0\rA: 192.168.1.4 M: 255.255.255.0\r");
  const std::uint8_t mac[] = {0x00, 0xFF, 0x0A, 0xb7, 0x10, 0x01};
  EXPECT_EQ(net::MacToText(mac, 6), "00-FF-0A-B7-10-01");
  EXPECT_EQ(net::MacToText(mac, 1), "00");
  EXPECT_EQ(net::MacToText(mac, 0), "");
}

TEST(AdapterInfo, ListsEveryAdapterInTheSystemsOrder) {
  FakeAdapters ip;
  AdapterRecord two = adapter("{A}", 3, "10.0.0.2", "10.0.0.1");
  two.ipAddresses.push_back({"192.168.1.4", "255.255.255.0"});
  two.hardwareAddress = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
  two.dhcpEnabled = true;
  two.dhcpServers = {{"10.0.0.1", "255.255.255.255"}};
  ip.adapters = {two, adapter("{B}", 9, "0.0.0.0", "")};
  ip.adapters[1].ipAddresses.clear();  // a backend that lists no entry at all
  for (int i = 0; i < 40; ++i)
    ip.adapters.push_back(adapter("{X" + std::to_string(i) + "}", 100 + i, "0.0.0.0", ""));

  const auto list = net::GetAdaptersList(ip);
  ASSERT_EQ(list.size(), 42u);  // many adapters are no failure
  EXPECT_EQ(list[0].Seq, 1);
  EXPECT_EQ(list[0].AdapterIndex, 3u);
  EXPECT_EQ(list[0].AdapterName, "{A}");
  EXPECT_EQ(list[0].IPAddress, "10.0.0.2");
  EXPECT_EQ(list[0].IPMask, "255.255.255.0\rA: 192.168.1.4 M: 255.255.255.0\r");
  EXPECT_EQ(list[0].Gateway, "10.0.0.1");
  EXPECT_EQ(list[0].MacAddress, "02-42-AC-11-00-02");
  EXPECT_TRUE(list[0].DhcpEnabled);
  EXPECT_EQ(list[0].DhcpServer, "10.0.0.1");
  EXPECT_EQ(list[1].Seq, 2);
  EXPECT_EQ(list[1].IPAddress, "0.0.0.0");
  EXPECT_EQ(list[1].IPMask, "");
  EXPECT_EQ(list[1].Gateway, "");
  EXPECT_EQ(list[1].MacAddress, "");
  EXPECT_EQ(list[1].DhcpServer, "");
  EXPECT_EQ(list[41].Seq, 42);

  // A failing list raises AdapterListError carrying the backend's code.
  ip.failWith = 232;
  try {
    net::GetAdaptersList(ip);
    FAIL() << "no error raised";
  } catch (const net::AdapterListError& e) {
    EXPECT_EQ(e.code(), 232u);
  }
}

// With two registered instances, the first one found in the adapter list is taken: index 7, not 9.
// A registered instance absent from the list gives false and leaves the previous Tap fields as
// they were. A failing list raises instead of returning false.
TEST(OpenVpnDriver, FindTapAdapterTakesTheFirstRegisteredInstanceOrLeavesTheFields) {
  DriverLab lab;
  lab.ip.adapters.push_back(adapter("{SECOND}", 9, "198.19.9.2", "198.19.9.1"));
  lab.tapGets("198.19.250.2", "198.19.250.1");
  lab.fp.tap.registered = {{"tap0901", kTap}, {"tap0901", "{SECOND}"}};
  EXPECT_TRUE(lab.vpn.FindTapAdapter());
  EXPECT_EQ(lab.vpn.TapIndex, 7u);
  // Registered but not in the adapter list (disabled): not found, the fields stay.
  lab.fp.tap.registered = {{"tap0901", "{ABSENT}"}};
  EXPECT_FALSE(lab.vpn.FindTapAdapter());
  EXPECT_EQ(lab.vpn.TapIndex, 7u);
  EXPECT_EQ(lab.vpn.TapIP, "198.19.250.2");
  lab.ip.failWith = 31;
  lab.fp.tap.registered = {{"tap0901", kTap}};
  EXPECT_THROW(lab.vpn.FindTapAdapter(), net::AdapterListError);
}

// --- running a tool -----------------------------------------------------------------------------

TEST(ExecWait, WaitsForTheToolWhilePumpingAndWithinItsBound) {
  // A 100 ms timer counts pumps, to show the wait runs the loop. At 1200 ms it must have ticked at
  // least 11 times. A tool that never ends is waited for kExecWaitMs, and a quit at 500 ms ends
  // the wait early; both still return true. A failed start returns false at once, but the request
  // is still recorded.
  struct Case {
    const char* name;
    bool starts;
    int endsAfterMs;  // 0: never
    bool quitAt500;
    bool result;
    std::int64_t tookMs;
  };
  const Case cases[] = {
      {"ends after 1.2 s", true, 1200, false, true, 1200},
      {"never ends: bounded", true, 0, false, true, kExecWaitMs},
      {"application shuts down", true, 0, true, true, 500},
      {"cannot start", false, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    platform::fake::FakeProcesses processes;
    processes.startSucceeds = c.starts;
    ui::VirtualLoop loop;
    int pumped = 0;
    loop.startTimer(100, [&] { ++pumped; });
    if (c.endsAfterMs) loop.postDelayed(c.endsAfterMs, [&] { processes.started[0]->ended = true; });
    if (c.quitAt500) loop.postDelayed(500, [&] { loop.quit(); });
    EXPECT_EQ(ExecAndWait(processes, loop, "tapinstall.exe", "/prog/openvpn/driver_x64",
                          "install OemWin2k.inf tap0901"),
              c.result)
        << c.name;
    EXPECT_EQ(loop.now(), c.tookMs) << c.name;
    EXPECT_GE(pumped, static_cast<int>(c.tookMs / 100) - 1) << c.name;
    ASSERT_EQ(processes.requests.size(), 1u) << c.name;
    EXPECT_EQ(processes.requests[0].show, platform::ShowCommand::Hide) << c.name;
    EXPECT_EQ(processes.requests[0].directory, "/prog/openvpn/driver_x64") << c.name;
    EXPECT_EQ(processes.requests[0].parameters, "install OemWin2k.inf tap0901") << c.name;
  }
}

// Per these cases, a 64-bit process is always true. A 32-bit process is true only under WOW64 with
// architecture value 9 or 6, false with 12, and false without WOW64.
TEST(ExecWait, IsWin64) {
  struct Case {
    const char* name;
    bool process64, wow64;
    std::uint16_t arch;
    bool result;
  };
  const Case cases[] = {
      {"32-bit process on AMD64", false, true, 9, true},
      {"32-bit process on IA64", false, true, 6, true},
      {"32-bit process on ARM64", false, true, 12, false},
      {"32-bit system", false, false, 9, false},
      {"64-bit process", true, false, 9, true},
  };
  for (const auto& c : cases) {
    platform::fake::FakeSystemInfo system;
    system.wow64 = c.wow64;
    system.arch = c.arch;
    EXPECT_EQ(IsWin64(system, c.process64), c.result) << c.name;
  }
}

}  // namespace
}  // namespace vesk::openvpn
