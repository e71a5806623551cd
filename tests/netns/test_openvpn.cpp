// The OpenVPN link for real: the lab's OpenVPN servers (scripts/lab-openvpn.sh) in a server
// namespace, the distribution's openvpn client driven by TOpenVPN in a client namespace joined to
// it by a veth pair, the tun device of the TAP driver, and the adapter list over rtnetlink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/AdapterInfo.h"
#include "openvpn/OpenVPN.h"
#include "os/emulated/EmulatedRegistry.h"
#include "os/fake/FakePlatform.h"
#include "os/linux/IconvCodePage.h"
#include "os/linux/LinuxIpHelper.h"
#include "os/linux/LinuxProcesses.h"
#include "os/linux/LinuxTapDriver.h"
#include "support/Netns.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::openvpn {
namespace {

namespace fs = std::filesystem;
using test::Netns;
using test::runCommand;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServerAddress = "198.18.90.1";
constexpr const char* kClientCidr = "198.18.90.2/24";

std::string labScript() {
  return test::sourceDir() + "/scripts/lab-openvpn.sh";
}

// Output lines "NAME=value" of the lab script.
std::map<std::string, std::string> parseLines(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// A server namespace with the lab's two OpenVPN servers, a client namespace, a veth between
// them, and a program directory whose client folder holds the servers' CA certificate. The
// servers accept alice / secret only.
struct OpenVpnLab {
  OpenVpnLab() {
    test::makeVethPair(server, "ovs0", client, "ovc0");
    server.ipOk(std::string("addr add ") + kServerAddress + "/24 dev ovs0");
    client.ipOk(std::string("addr add ") + kClientCidr + " dev ovc0");
    const std::string verify = files.file("verify");
    test::writeFile(verify, "#!/bin/sh\n[ \"$1\" = alice ] && [ \"$2\" = secret ]\n");
    fs::permissions(verify, fs::perms::owner_all);
    const auto up = runCommand({"bash", "-c", "source \"$0\" && lab_openvpn_up \"$1\" \"$2\" \"$3\" \"$4\"",
                                labScript(), server.name(), stateDir(), kServerAddress, verify});
    if (!up.ok()) throw std::runtime_error("lab_openvpn_up: " + up.output);
    values = parseLines(up.output);
    fs::create_directories(prog.path() / "openvpn");
    fs::copy_file(values.at("OPENVPN_CA"), prog.path() / "openvpn" / "ca.crt");
  }
  ~OpenVpnLab() {
    // Idempotent; the namespaces' removal ends whatever might still run there.
    runCommand({"bash", "-c", "source \"$0\" && lab_openvpn_down \"$1\"", labScript(), stateDir()});
  }
  std::string stateDir() const { return files.file("openvpn-lab"); }
  std::string clientRoutes() const { return client.ipOk("-4 route show table all"); }
  std::string tapAddresses() const { return client.ipOk("-4 addr show dev tap0901"); }

  Netns server{"ovs"};
  Netns client{"ovc"};
  TempDir files;
  TempDir prog;
  std::map<std::string, std::string> values;
};

// The driver as the program runs it, on the Linux backends, inside the client namespace: the
// calling thread stays there, so the client it starts is there too.
struct Client {
  explicit Client(OpenVpnLab& lab, OpenVpnTiming timing = {}) : inside(lab.client) {
    env.programDirValue = lab.prog.str() + "/";
    env.vars["PATH"] = test::pathWithSbin();
    ip = std::make_unique<platform::LinuxIpHelper>();
    tap = std::make_unique<platform::LinuxTapDriver>();
    view.env = &env;
    view.codePage = &codePage;
    view.processes = &processes;
    view.ipHelper = ip.get();
    view.tap = tap.get();
    vpn.Attach(
        {.platform = &view, .loop = &loop, .cancelRequested = [this] { return cancel; }, .timing = timing});
  }
  // Seconds ConnectVPN took.
  double connect(const std::string& proto, const std::string& password = "secret",
                 const std::string& address = kServerAddress) {
    const auto start = std::chrono::steady_clock::now();
    vpn.ConnectVPN(address, "1194", proto, "alice", password);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  bool clientGone() const { return vpn.ProcessHandle && vpn.ProcessHandle->wait(0); }

  Netns::Scope inside;
  platform::fake::FakeEnvironment env;
  platform::IconvCodePage codePage;
  platform::LinuxProcesses processes;
  std::unique_ptr<platform::LinuxIpHelper> ip;
  std::unique_ptr<platform::LinuxTapDriver> tap;
  platform::Platform view;
  ui::PlainLoop loop;
  bool cancel = false;
  TOpenVPN vpn;
};

TEST(OpenVpnLink, ConnectsOverUdpAndTcpPingsThroughAndLeavesNothingBehind) {
  NEED_ROOT();
  OpenVpnLab lab;
  EXPECT_EQ(lab.values.at("OPENVPN_UDP"), std::string(kServerAddress) + ":1194");
  EXPECT_EQ(lab.values.at("OPENVPN_TCP"), std::string(kServerAddress) + ":1194");
  struct Case {
    const char* proto;
    const char* gateway;  // the server's end of its tunnel network
  };
  const Case cases[] = {{"UDP", "198.19.250.1"}, {"TCP", "198.19.251.1"}};
  Client c(lab);
  for (const auto& k : cases) {
    const double took = c.connect(k.proto);  // the first one installs the adapter
    ASSERT_TRUE(c.vpn.Connected) << k.proto << ": " << test::readFile(lab.prog.file("openvpn/log.txt"));
    EXPECT_EQ(c.vpn.ErrorMsg, "") << k.proto;
    EXPECT_LT(took, 10.0) << k.proto;
    EXPECT_EQ(c.vpn.TapIndex, lab.client.ifIndex("tap0901")) << k.proto;
    EXPECT_EQ(c.vpn.TapGateway, k.gateway) << k.proto;
    EXPECT_THAT(lab.tapAddresses(), HasSubstr("inet " + c.vpn.TapIP + "/24")) << k.proto;
    EXPECT_EQ(c.vpn.TapMask, "255.255.255.0\r") << k.proto;
    // The client's half-default routes lead through the adapter to its gateway.
    EXPECT_THAT(lab.clientRoutes(), HasSubstr(std::string("0.0.0.0/1 via ") + k.gateway + " dev tap0901"))
        << k.proto;
    const auto ping = lab.client.exec({"ping", "-c", "1", "-W", "5", k.gateway}, 10000);
    EXPECT_TRUE(ping.ok()) << k.proto << ": " << ping.output;

    c.vpn.DisconnectVPN();
    EXPECT_FALSE(c.vpn.Connected) << k.proto;
    EXPECT_TRUE(c.clientGone()) << k.proto;
    EXPECT_FALSE(c.vpn.StopForced) << k.proto;  // it left on request and cleaned up itself
    EXPECT_EQ(c.vpn.TapIP, "0.0.0.0") << k.proto;
    EXPECT_THAT(lab.tapAddresses(), Not(HasSubstr("inet "))) << k.proto;
    EXPECT_THAT(lab.clientRoutes(), Not(HasSubstr("tap0901"))) << k.proto;
  }
}

TEST(OpenVpnLink, AWrongPasswordGivesTheRefusalText) {
  NEED_ROOT();
  OpenVpnLab lab;
  Client c(lab, {.logReadS = 1});  // the log is read every second instead of every five
  const double took = c.connect("TCP", "wrong");
  EXPECT_FALSE(c.vpn.Connected);
  EXPECT_EQ(c.vpn.ErrorMsg, kAuthFailedText);
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(c.clientGone());
  EXPECT_THAT(test::readFile(lab.prog.file("openvpn/log.txt")), HasSubstr("AUTH_FAILED"));
  const auto mode = fs::status(lab.prog.file("openvpn/user.dat")).permissions() & fs::perms::mask;
  EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(OpenVpnLink, AnUnreachableServerTimesOut) {
  NEED_ROOT();
  OpenVpnLab lab;
  Client c(lab, {.connectTimeoutS = 3});
  const double took = c.connect("UDP", "secret", "198.18.90.77");  // nobody there
  EXPECT_FALSE(c.vpn.Connected);
  EXPECT_EQ(c.vpn.ErrorMsg, kNoServerText);
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 8.0);
  EXPECT_TRUE(c.clientGone());
  EXPECT_THAT(lab.clientRoutes(), Not(HasSubstr("tap0901")));
}

// --- the TAP driver and the adapter list ----------------------------------------------------

TEST(LinuxTapDriver, CreatesFindsClearsAndRemovesTheTunDeviceOfItsNamespace) {
  NEED_ROOT();
  Netns ns("tap");
  std::unique_ptr<platform::LinuxTapDriver> tap;
  std::unique_ptr<platform::LinuxIpHelper> ip;
  {
    auto inside = ns.enter();
    tap = std::make_unique<platform::LinuxTapDriver>();
    ip = std::make_unique<platform::LinuxIpHelper>();
  }
  // Called from outside, the driver still works on its own namespace.
  EXPECT_FALSE(tap->findInstance("tap0901"));
  ASSERT_TRUE(tap->install("tap0901"));
  EXPECT_THAT(ns.ipOk("-d link show dev tap0901"), HasSubstr("tun type tun pi off"));
  EXPECT_THAT(ns.ipOk("-d link show dev tap0901"), HasSubstr("persist on"));
  EXPECT_FALSE(runCommand({"ip", "link", "show", "dev", "tap0901"}).ok());  // not among the machine's own
  EXPECT_TRUE(tap->install("tap0901"));                                     // already there: kept
  EXPECT_EQ(tap->findInstance("tap0901"), platform::emulated::adapterGuidFor("tap0901"));
  EXPECT_FALSE(tap->findInstance("TAP0901"));

  // What a killed client leaves: addresses and routes on the device.
  ns.ipBatchOk({"link set tap0901 up", "addr add 198.19.250.2/24 dev tap0901",
                "addr add 198.19.252.2/24 dev tap0901", "route add 0.0.0.0/1 via 198.19.250.1 dev tap0901",
                "route add 198.19.99.0/24 dev tap0901"});
  const auto list = net::GetAdaptersList(*ip);
  const auto it = std::find_if(list.begin(), list.end(), [](const auto& a) {
    return a.AdapterName == platform::emulated::adapterGuidFor("tap0901");
  });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->AdapterIndex, ns.ifIndex("tap0901"));
  EXPECT_EQ(it->IPAddress, "198.19.250.2");
  EXPECT_EQ(it->IPMask, "255.255.255.0\rA: 198.19.252.2 M: 255.255.255.0\r");
  EXPECT_EQ(it->Gateway, "198.19.250.1");
  EXPECT_EQ(it->MacAddress, "");  // a tun device has no hardware address

  EXPECT_TRUE(tap->clearAddresses("tap0901"));
  EXPECT_THAT(ns.ipOk("-4 addr show dev tap0901"), Not(HasSubstr("inet ")));
  EXPECT_THAT(ns.ipOk("-4 route show table all"), Not(HasSubstr("tap0901")));
  EXPECT_THAT(ns.ipOk("link show dev tap0901"), HasSubstr(",UP"));

  EXPECT_TRUE(tap->remove("tap0901"));
  EXPECT_EQ(ns.ifIndex("tap0901"), 0u);
  EXPECT_FALSE(tap->findInstance("tap0901"));
  EXPECT_TRUE(tap->remove("tap0901"));  // nothing left to remove
  EXPECT_FALSE(tap->clearAddresses("tap0901"));

  // A device of that name that is not a tun device is not the driver's.
  ns.addLink("tap0902");
  EXPECT_FALSE(tap->findInstance("tap0902"));
  EXPECT_FALSE(tap->install("tap0902"));
  EXPECT_FALSE(tap->remove("tap0902"));
  EXPECT_NE(ns.ifIndex("tap0902"), 0u);
  EXPECT_FALSE(tap->install("a/b"));
  EXPECT_FALSE(tap->install("name-longer-than-15"));
}

TEST(LinuxIpHelper, AnAdaptersGatewayIsTheNextHopOfItsClosestRouteToTheDefault) {
  NEED_ROOT();
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    const char* gateway;
  };
  const Case cases[] = {
      {"no route through it", {}, ""},
      {"on-link route only", {"route add 198.19.60.0/24 dev tv0"}, ""},
      {"a pushed route", {"route add 198.19.60.0/24 via 198.19.250.1 dev tv0"}, "198.19.250.1"},
      {"half-default before a pushed route",
       {"route add 198.19.60.0/24 via 198.19.250.3 dev tv0",
        "route add 128.0.0.0/1 via 198.19.250.1 dev tv0"},
       "198.19.250.1"},
      {"default before half-default",
       {"route add 0.0.0.0/1 via 198.19.250.1 dev tv0", "route add default via 198.19.250.7 dev tv0"},
       "198.19.250.7"},
  };
  for (const auto& c : cases) {
    Netns ns("gw");
    ns.addLink("tv0", "198.19.250.2/24");
    if (!c.routes.empty()) ns.ipBatchOk(c.routes);
    auto inside = ns.enter();
    platform::LinuxIpHelper ip;
    const auto list = net::GetAdaptersList(ip);
    const auto it = std::find_if(list.begin(), list.end(), [](const auto& a) {
      return a.AdapterName == platform::emulated::adapterGuidFor("tv0");
    });
    ASSERT_NE(it, list.end()) << c.name;
    EXPECT_EQ(it->Gateway, c.gateway) << c.name;
  }
}

}  // namespace
}  // namespace vesk::openvpn
