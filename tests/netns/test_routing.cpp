// The IP helper over rtnetlink and the Netproc routines, against real kernel tables in network
// namespaces made for each test.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/Netproc.h"
#include "net/RoutePlan.h"
#include "os/emulated/EmulatedRegistry.h"
#include "os/linux/IconvCodePage.h"
#include "os/linux/LinuxIpHelper.h"
#include "support/Netns.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

using platform::kErrorInvalidParameter;
using platform::kErrorNotFound;
using platform::kErrorObjectAlreadyExists;
using platform::kNoError;
using platform::MibIpForwardRow;
using test::Netns;
using ::testing::HasSubstr;
using ::testing::Not;

// A namespace with stand-in interfaces ("name:cidr", cidr may be empty), then routes (ip
// commands), and an IP helper whose socket lives in it.
struct RoutingLab {
  RoutingLab(const std::vector<std::string>& links, const std::vector<std::string>& routes = {},
             const std::function<void(Netns&)>& more = {}) {
    for (const auto& l : links) {
      const auto colon = l.find(':');
      ns.addLink(l.substr(0, colon), l.substr(colon + 1));
    }
    // Routes go in only after the links have their addresses, because the kernel refuses a next
    // hop that is not on a link (see the refusal cases below).
    if (!routes.empty()) ns.ipBatchOk(routes);
    if (more) more(ns);
    // Only the helper's construction happens inside the namespace. The tests then call it from
    // outside and still see this namespace's tables, so the helper keeps the namespace it was
    // created in.
    auto inside = ns.enter();
    ip = std::make_unique<platform::LinuxIpHelper>();
  }
  std::uint32_t index(const std::string& dev) const { return ns.ifIndex(dev); }
  // This reads the main table only, as text with one route per line. The tests compare whole
  // strings before and after, so any leftover route makes them fail.
  std::string kernelRoutes() const { return ns.ipOk("-4 route show table main"); }

  // Members are destroyed in reverse order, so the helper and its socket go before the namespace
  // they live in.
  Netns ns{"route"};
  std::unique_ptr<platform::LinuxIpHelper> ip;
};

TEST(Routing, AddRouteAndDeleteRouteChangeTheKernelTable) {
  NEED_ROOT();
  RoutingLab lab({"lab0:198.18.1.2/24"});
  const std::uint32_t lab0 = lab.index("lab0");

  AddRoute(*lab.ip, "198.18.64.0", "255.255.192.0", "198.18.1.1", lab0, 7);
  EXPECT_THAT(lab.kernelRoutes(), HasSubstr("198.18.64.0/18 via 198.18.1.1 dev lab0 proto static metric 7"));
  std::vector<MibIpForwardRow> rows;
  ASSERT_EQ(lab.ip->getIpForwardTable(rows, true), kNoError);
  auto it =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return IpToStr(r.dest) == "198.18.64.0"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(IpToStr(it->mask), "255.255.192.0");
  EXPECT_EQ(IpToStr(it->nextHop), "198.18.1.1");
  EXPECT_EQ(it->ifIndex, lab0);
  EXPECT_EQ(it->metric1, 7u);
  EXPECT_EQ(it->type, 4u);   // indirect
  EXPECT_EQ(it->proto, 3u);  // static

  // Adding it again is refused and leaves the table as it was.
  const std::string before = lab.kernelRoutes();
  // AddRoute reports nothing back, so the refusal shows only as an unchanged table. The direct
  // createIpForwardEntry call that follows exposes the code itself.
  AddRoute(*lab.ip, "198.18.64.0", "255.255.192.0", "198.18.1.1", lab0, 7);
  EXPECT_EQ(lab.kernelRoutes(), before);
  EXPECT_EQ(lab.ip->createIpForwardEntry(AddRouteRow("198.18.64.0", "255.255.192.0", "198.18.1.1", lab0, 7)),
            kErrorObjectAlreadyExists);

  DeleteRoute(*lab.ip, "198.18.64.0", "255.255.192.0", "198.18.1.1", lab0);
  EXPECT_THAT(lab.kernelRoutes(), Not(HasSubstr("198.18.64.0")));
  // A second deletion of the same route finds nothing. The delete row carries no metric, only
  // destination, mask, next hop and interface.
  EXPECT_EQ(lab.ip->deleteIpForwardEntry(DeleteRouteRow("198.18.64.0", "255.255.192.0", "198.18.1.1", lab0)),
            kErrorNotFound);
}

TEST(Routing, RefusalsMapToTheCodesOfTheInterface) {
  NEED_ROOT();
  RoutingLab lab({"lab0:198.18.1.2/24"});
  const std::uint32_t lab0 = lab.index("lab0");
  struct Case {
    const char* name;
    MibIpForwardRow row;
    std::uint32_t code;
    const char* kernelShows;  // a line the table then holds, if any
  };
  // Every case runs against the same lab. The on-link case succeeds and stays in the table, so
  // each case uses its own destination network to avoid a collision with an earlier one.
  const Case cases[] = {
      {"on-link route without next hop", AddRouteRow("198.18.70.0", "255.255.255.0", "0.0.0.0", lab0, 3),
       kNoError, "198.18.70.0/24 dev lab0 proto static scope link metric 3"},
      {"mask with a hole", AddRouteRow("198.18.71.0", "255.0.255.0", "198.18.1.1", lab0, 3),
       kErrorInvalidParameter, nullptr},
      {"host bits outside the mask", AddRouteRow("198.18.72.1", "255.255.255.0", "198.18.1.1", lab0, 3),
       kErrorInvalidParameter, nullptr},
      {"gateway not on the link", AddRouteRow("198.18.73.0", "255.255.255.0", "198.18.200.1", lab0, 3),
       kErrorInvalidParameter, nullptr},
      {"all-ones gateway", AddRouteRow("198.18.74.0", "255.255.255.0", "bad", lab0, 3),
       kErrorInvalidParameter, nullptr},
      {"unknown interface", AddRouteRow("198.18.75.0", "255.255.255.0", "0.0.0.0", 9999, 3), kErrorNotFound,
       nullptr},
      // The kernel looks the gateway up first, and finds no way to it.
      {"unknown interface behind a gateway",
       AddRouteRow("198.18.76.0", "255.255.255.0", "198.18.1.1", 9999, 3), kErrorInvalidParameter, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lab.ip->createIpForwardEntry(c.row), c.code) << c.name;
    if (c.kernelShows) {
      EXPECT_THAT(lab.kernelRoutes(), HasSubstr(c.kernelShows)) << c.name;
    }
  }
}

TEST(Routing, BatchesAnswerEveryRowByItsSequenceNumber) {
  NEED_ROOT();
  RoutingLab lab({"lab0:198.18.1.2/24"});
  const std::uint32_t lab0 = lab.index("lab0");
  const std::string before = lab.kernelRoutes();
  // More rows than one send holds; duplicates and malformed rows spread over all sends.
  std::vector<MibIpForwardRow> rows;
  // There is one expected code per row, by position. The result vectors must match element for
  // element, so every answer has to land at its own row's index.
  std::vector<std::uint32_t> expectAdd, expectDelete;
  std::size_t distinct = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t host = (198u << 24) | (19u << 16) | static_cast<std::uint32_t>(i * 4);
    in_addr a{htonl(host)};
    std::string dest = inet_ntoa(a);
    // The malformed check comes first. Rows 5, 102, 199 and so on get a mask with a hole and must
    // be refused on both add and delete.
    if (i % 97 == 5) {
      rows.push_back(AddRouteRow(dest, "255.0.255.0", "198.18.1.1", lab0, 1));
      expectAdd.push_back(kErrorInvalidParameter);
      expectDelete.push_back(kErrorInvalidParameter);
    } else if (i % 7 == 3) {
      // A repeat of the previous row takes that row's outcome into account. Repeating a row that
      // was added gives AlreadyExists on add and NotFound on delete, because the earlier copy in
      // the same batch was handled first. Repeating a malformed row, as at i = 297 after 296, is
      // invalid again.
      rows.push_back(rows.back());  // the same route again
      expectAdd.push_back(expectAdd.back() == kNoError ? kErrorObjectAlreadyExists : expectAdd.back());
      expectDelete.push_back(expectDelete.back() == kNoError ? kErrorNotFound : expectDelete.back());
    } else {
      rows.push_back(AddRouteRow(dest, "255.255.255.252", "198.18.1.1", lab0, 1));
      expectAdd.push_back(kNoError);
      expectDelete.push_back(kNoError);
      // Only new valid rows are counted, since duplicates and malformed rows add nothing to the
      // table.
      ++distinct;
    }
  }
  EXPECT_EQ(lab.ip->createIpForwardEntries(rows), expectAdd);
  std::vector<MibIpForwardRow> table;
  ASSERT_EQ(lab.ip->getIpForwardTable(table, false), kNoError);
  // Only this batch's rows have metric 1. The kernel's own route for the lab0 network has metric
  // 0, so the count equals the number of routes the batch added.
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& r) { return r.metric1 == 1; }),
            static_cast<long>(distinct));
  for (auto& r : rows) r.metric1 = 0;  // a deletion names the route, not its metric
  EXPECT_EQ(lab.ip->deleteIpForwardEntries(rows), expectDelete);
  // Duplicates were refused on delete as well, so exactly the added routes go away and the table
  // text returns to its starting state.
  EXPECT_EQ(lab.kernelRoutes(), before);
}

TEST(Routing, DefaultGatewayIsTheLowestMetricFirstInSortedOrder) {
  NEED_ROOT();
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    std::optional<std::string> gateway;  // empty: none taken
    std::uint32_t metric;
    const char* dev;
  };
  const Case cases[] = {
      {"metrics 20 and 10",
       {"route add default via 198.18.1.1 dev lab0 metric 20",
        "route add default via 198.18.2.1 dev lab1 metric 10"},
       "198.18.2.1",
       10,
       "lab1"},
      // Equal metrics: the kernel lists 198.18.2.1 first, the sorted table 198.18.1.1.
      {"equal metrics",
       {"route add default via 198.18.2.1 dev lab1 metric 10",
        "route append default via 198.18.1.1 dev lab0 metric 10"},
       "198.18.1.1",
       10,
       "lab0"},
      {"a half-default route counts",
       {"route add default via 198.18.1.1 dev lab0 metric 20",
        "route add 0.0.0.0/1 via 198.18.2.1 dev lab1 metric 5"},
       "198.18.2.1",
       5,
       "lab1"},
      {"metric 100000 is never taken",
       {"route add default via 198.18.1.1 dev lab0 metric 100000"},
       std::nullopt,
       kNoMetric,
       nullptr},
      {"no default route", {}, std::nullopt, kNoMetric, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingLab lab({"lab0:198.18.1.2/24", "lab1:198.18.2.2/24"}, c.routes);
    // These sentinel values show which outputs GetDefaultGateway writes. When it takes no route,
    // only the metric changes (to kNoMetric); the gateway and the interface index keep their
    // values.
    std::string gateway = "untouched";
    std::uint32_t metric = 1, ifIndex = 77;
    GetDefaultGateway(*lab.ip, gateway, metric, ifIndex);
    EXPECT_EQ(metric, c.metric);
    EXPECT_EQ(gateway, c.gateway.value_or("untouched"));
    EXPECT_EQ(ifIndex, c.dev ? lab.index(c.dev) : 77u);
  }
}

TEST(Routing, IfMetricIsTheFirstRouteOfTheInterface) {
  NEED_ROOT();
  RoutingLab lab({"lab0:198.18.1.2/24", "bare0:"},
                 {"route add 198.18.0.0/24 via 198.18.1.1 dev lab0 metric 30"});
  // The starting value 1 is overwritten in both calls. For bare0, which has no route, it becomes
  // kNoMetric.
  std::uint32_t metric = 1;
  // 198.18.0.0/24 (metric 30) sorts before the kernel's 198.18.1.0/24 (metric 0).
  GetIfMetric(*lab.ip, lab.index("lab0"), metric);
  EXPECT_EQ(metric, 30u);
  GetIfMetric(*lab.ip, lab.index("bare0"), metric);
  EXPECT_EQ(metric, kNoMetric);
}

TEST(Routing, AddressesAndInterfaceIndexes) {
  NEED_ROOT();
  RoutingLab lab({"lab0:198.18.1.2/24", "dupa:198.18.5.5/32", "dupb:198.18.5.5/32", "bare0:"});
  EXPECT_EQ(IfIndexToIp(*lab.ip, lab.index("lab0")), "198.18.1.2");
  // bare0 has no IPv4 address, so the lookup returns kNotFound rather than an empty string.
  EXPECT_EQ(IfIndexToIp(*lab.ip, lab.index("bare0")), kNotFound);
  EXPECT_EQ(IpToIfIndex(*lab.ip, "198.18.1.2"), lab.index("lab0"));
  EXPECT_EQ(IpToIfIndex(*lab.ip, "198.18.5.5"), lab.index("dupb"));  // the later interface wins
  // An address that no interface holds maps to index 0.
  EXPECT_EQ(IpToIfIndex(*lab.ip, "198.18.9.9"), 0u);

  TMibIPAddrArray addrs;
  ReadIpAddrTable(*lab.ip, addrs);
  std::vector<std::string> texts;
  for (const auto& a : addrs) texts.push_back(IpToStr(a.addr) + "/" + IpToStr(a.mask));
  // The table keeps both identical /32 entries rather than merging them, and lists loopback first.
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1/255.0.0.0", "198.18.1.2/255.255.255.0",
                                             "198.18.5.5/255.255.255.255", "198.18.5.5/255.255.255.255"}));
}

// Sends count UDP datagrams of size bytes from inside ns to address (port 9).
void sendUdp(const Netns& ns, const char* address, int count, std::size_t size) {
  // fd is declared outside the scope so the socket outlives it. A socket stays in the namespace it
  // was created in, so the sends below still leave through va.
  int fd;
  {
    auto inside = ns.enter();
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const std::string payload(size, 'x');
  // Each sendto must report the full payload size, or the octet counts checked later would not
  // match.
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(size));
  ::close(fd);
}

TEST(Routing, InterfaceRowsCountTheOctetsOnTheWire) {
  NEED_ROOT();
  Netns peer("peer");
  RoutingLab lab({}, {}, [&](Netns& ns) {
    // IPv6 is switched off in both namespaces so that no extra frames of their own reach the
    // counters.
    for (const Netns* n : {&ns, &peer})
      ASSERT_TRUE(n->exec({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                           "net.ipv6.conf.default.disable_ipv6=1"})
                      .ok());  // no chatter of its own
    test::makeVethPair(ns, "va", peer, "vb");
    ns.ipOk("addr add 198.18.3.1/24 dev va");
    peer.ipOk("addr add 198.18.3.2/24 dev vb");
    // The default route sends the datagrams through va to the peer.
    ns.ipOk("route add default via 198.18.3.2 dev va");
  });
  // The peer's own helper is created inside the peer namespace, because vb's counters are visible
  // only there.
  std::unique_ptr<platform::LinuxIpHelper> peerIp;
  {
    auto inside = peer.enter();
    peerIp = std::make_unique<platform::LinuxIpHelper>();
  }
  // Known neighbours both ways: the datagrams leave at once, and the peer's answers (port
  // unreachable) need no address resolution that would add frames of its own.
  auto macOf = [](const Netns& ns, const std::string& dev) {
    // In the brief link listing the fields are name, state and hardware address, so index 2 is the
    // MAC. at() throws if the listing is shorter.
    return test::splitArgs(ns.ipOk("-br link show dev " + dev)).at(2);
  };
  lab.ns.ipOk("neigh add 198.18.3.2 lladdr " + macOf(peer, "vb") + " dev va nud permanent");
  peer.ipOk("neigh add 198.18.3.1 lladdr " + macOf(lab.ns, "va") + " dev vb nud permanent");

  TMIBIfArray table;
  ReadIfTable(*lab.ip, table);
  auto va = std::find_if(table.begin(), table.end(), [](const auto& r) { return r.name == "va"; });
  ASSERT_NE(va, table.end());
  EXPECT_EQ(va->index, lab.index("va"));
  EXPECT_EQ(va->type, 6u);
  EXPECT_EQ(va->mtu, 1500u);
  EXPECT_EQ(va->physAddr.size(), 6u);
  EXPECT_EQ(va->adminStatus, 1u);
  EXPECT_EQ(va->operStatus, 5u);

  TMibIfRow out, in;
  out.index = lab.index("va");
  in.index = peer.ifIndex("vb");
  ASSERT_EQ(GetIfEntry(*lab.ip, out), kNoError);
  ASSERT_EQ(GetIfEntry(*peerIp, in), kNoError);
  // The counters are cumulative, so the checks compare differences against these snapshots.
  const TMibIfRow outBefore = out, inBefore = in;
  sendUdp(lab.ns, "198.18.3.2", 10, 1000);
  ASSERT_EQ(GetIfEntry(*lab.ip, out), kNoError);
  ASSERT_EQ(GetIfEntry(*peerIp, in), kNoError);
  // Each frame is 1000 + 8 + 20 + 14 = 1042 octets, so ten datagrams add 10420 octets out of va
  // and the same into vb.
  constexpr std::uint32_t kFrame = 1000 + 8 + 20 + 14;  // payload, UDP, IPv4, Ethernet
  EXPECT_EQ(out.outOctets - outBefore.outOctets, 10 * kFrame);
  EXPECT_EQ(out.outUcastPkts - outBefore.outUcastPkts, 10u);
  EXPECT_EQ(in.inOctets - inBefore.inOctets, 10 * kFrame);
  EXPECT_EQ(out.name, "va");

  TMibIfRow missing;
  // An unknown index returns NotFound and leaves the rest of the row as it was, including the
  // preset inOctets.
  missing.index = 9999;
  missing.inOctets = 123;
  EXPECT_EQ(GetIfEntry(*lab.ip, missing), kErrorNotFound);
  EXPECT_EQ(missing.inOctets, 123u);  // kept

  std::vector<platform::AdapterRecord> adapters;
  ASSERT_EQ(lab.ip->getAdaptersInfo(adapters), kNoError);
  // The lab namespace holds only loopback and va, and loopback is left out. The gateway comes from
  // the default route via 198.18.3.2.
  ASSERT_EQ(adapters.size(), 1u);  // no loopback
  const auto& a = adapters[0];
  EXPECT_EQ(a.index, va->index);
  EXPECT_EQ(a.adapterName, platform::emulated::adapterGuidFor("va"));
  EXPECT_EQ(a.hardwareAddress, va->physAddr);
  ASSERT_EQ(a.ipAddresses.size(), 1u);
  EXPECT_EQ(a.ipAddresses[0].address, "198.18.3.1");
  EXPECT_EQ(a.ipAddresses[0].mask, "255.255.255.0");
  ASSERT_EQ(a.gateways.size(), 1u);
  EXPECT_EQ(a.gateways[0].address, "198.18.3.2");
}

// --- the route plan over the real table ------------------------------------------------------

std::size_t lineCount(const std::string& text) {
  // Listings have one route per line, so the difference in newlines between two listings is the
  // number of routes added.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A route file shaped like the shipped one, listing `n` lab networks among the usual clutter:
// a comment, blank lines, a line with a leading blank (left out), a repeated line (refused).
std::string labRouteFile(std::size_t n) {
  std::string s =
      "[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=MeToLocalGW\r\n[海外加速]\r\n; lab networks\r\n\r\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string line =
        "198.19." + std::to_string(i / 4) + "." + std::to_string(i % 4 * 64) + "=255.255.255.192\r\n";
    s += line;
    if (i == 10) s += line;
    if (i % 100 == 50) s += "; next block\r\n\r\n";
  }
  s += " 198.18.250.0=255.255.255.0\r\n";
  return s;
}

TEST(RoutingPlan, RecoveryLeavesTheTableAsItWasForEveryMethod) {
  NEED_ROOT();
  constexpr std::size_t kNetworks = 700;  // a few batches
  test::TempDir dir;
  platform::IconvCodePage codePage;
  const std::string path = dir.file("veskrt");
  test::writeFile(path, codePage.toAnsi(labRouteFile(kNetworks)));
  const std::vector<std::string> defaults = {"route add default via 198.18.1.1 dev lab0 metric 20",
                                             "route add default via 198.18.2.1 dev lab1 metric 10"};
  struct Case {
    std::string method;
    std::size_t added;
    const char* sample;  // one of the added routes as the kernel shows it
  };
  const Case cases[] = {
      {kAllToRemoteGW, 0, nullptr},
      {kMeToLocalGW, kNetworks, "198.19.0.64/26 via 198.18.2.1 dev lab1 proto static metric 10"},
      {kMeToRemoteGW, kNetworks, "198.19.0.64/26 via 198.18.9.1 dev tun0 proto static"},
      {"", kNetworks, "198.19.0.64/26 via 198.18.9.1 dev tun0 proto static"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("method \"" + c.method + "\"");
    RoutingLab lab({"lab0:198.18.1.2/24", "lab1:198.18.2.2/24", "tun0:198.18.9.2/24"}, defaults);
    const std::string before = lab.kernelRoutes();
    ui::VirtualLoop loop;
    // As the connect paths set them: the best default route, or the tunnel's next hop.
    std::string gateway;
    std::uint32_t metric = 0, ifIndex = 0;
    GetDefaultGateway(*lab.ip, gateway, metric, ifIndex);
    // The remote methods route through the tunnel's next hop. The metric still comes from
    // GetDefaultGateway.
    if (c.method != kAllToRemoteGW && c.method != kMeToLocalGW) {
      gateway = "198.18.9.1";
      ifIndex = lab.index("tun0");
    }
    const auto applied =
        changeRoutetable(*lab.ip, loop, codePage, path, "海外加速", c.method, gateway, ifIndex, metric);
    const std::string during = lab.kernelRoutes();
    // All 700 networks are added. The repeated line is refused, and the line with a leading blank
    // is left out, so neither adds a route.
    EXPECT_EQ(lineCount(during), lineCount(before) + c.added);
    if (c.sample) {
      EXPECT_THAT(during, HasSubstr(c.sample));
      EXPECT_EQ(applied.refused, 1u);  // the repeated line
    }

    // The default gateway changes before the disconnect; the old values still name the routes.
    lab.ns.ipBatchOk(
        {"route del default via 198.18.2.1 dev lab1", "route add default via 198.18.1.1 dev lab0 metric 5"});
    RecoveryRoutetable(*lab.ip, loop, codePage, path, "海外加速", c.method, gateway, ifIndex);
    // The original defaults are put back so the final comparison can demand the exact text from
    // before.
    lab.ns.ipBatchOk({"route del default via 198.18.1.1 dev lab0 metric 5", defaults[1]});
    EXPECT_EQ(lab.kernelRoutes(), before);
  }
}

TEST(RoutingPlan, ShippedRouteFileAppliesCleanlyAndRecovers) {
  NEED_ROOT();
  platform::IconvCodePage codePage;
  const std::string path = test::sourceDir() + "/packaging/route.dat";
  const std::string mode = "海外加速";
  // The route file maps each mode to a method. Here the mode must map to MeToRemoteGW, so every
  // line routes through tun0.
  const std::string method = ReadRouteMethod(codePage, path, mode);
  ASSERT_EQ(method, kMeToRemoteGW);
  RoutingLab lab({"tun0:198.18.9.2/24"});
  const std::string before = lab.kernelRoutes();
  ui::VirtualLoop loop;
  std::uint32_t metric = 0;
  const auto applied =
      changeRoutetable(*lab.ip, loop, codePage, path, mode, method, "198.18.9.1", lab.index("tun0"), metric);
  EXPECT_GT(applied.lines, 3000u);
  // Every line of this file must be applied: none skipped, none refused.
  EXPECT_EQ(applied.skipped + applied.refused, 0u);
  // Each applied line adds exactly one kernel route.
  EXPECT_EQ(lineCount(lab.kernelRoutes()), lineCount(before) + applied.lines);
  RecoveryRoutetable(*lab.ip, loop, codePage, path, mode, method, "198.18.9.1", lab.index("tun0"));
  EXPECT_EQ(lab.kernelRoutes(), before);
  // The same file maps its other mode to AllToRemoteGW.
  EXPECT_EQ(ReadRouteMethod(codePage, path, "全部加速"), kAllToRemoteGW);
}

}  // namespace
}  // namespace vesk::net
