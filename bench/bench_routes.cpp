// Applies and removes an 8,000-line route list through the route plan (file read, parsing,
// batched rtnetlink, message pumps), and in the same run two references with the same routes:
//  - floor:    raw rtnetlink, every message built and sent in one go, one barrier acknowledgement;
//  - ip-batch: `ip -batch` (iproute2), the usual tool for many routes.
// Each figure is the median of several rounds; the last line gives the ratios. Root only: all of
// it happens in a network namespace of its own, removed at the end.
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/RoutePlan.h"
#include "os/linux/IconvCodePage.h"
#include "os/linux/LinuxIpHelper.h"
#include "support/Netns.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace {

using namespace vesk;

constexpr int kRoutes = 8000;
constexpr int kRounds = 9;
constexpr const char* kGateway = "198.19.255.1";

struct Route {
  std::uint32_t dest;  // network order
  int prefix;
};

// Lab networks only: /28 blocks of 198.18.0.0/15 below the link's own 198.19.255.0/24.
std::vector<Route> labRoutes() {
  std::vector<Route> routes;
  for (int i = 0; i < kRoutes; ++i)
    routes.push_back({htonl((198u << 24 | 18u << 16) + static_cast<std::uint32_t>(i) * 16), 28});
  return routes;
}

// The address is in network order, as inet_ntop expects, so no byte swap is needed here.
std::string dotted(std::uint32_t addr) {
  char s[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &addr, s, sizeof s);
  return s;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the element at size/2, which is the upper middle for even sizes; with kRounds = 9 it is
// the true middle, index 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The floor: all messages in one buffer, no acknowledgement but the barrier's. Returns false
// when the kernel refused anything.
bool rawChange(const std::vector<Route>& routes, bool add, std::uint32_t ifIndex) {
  mnl_socket* nl = mnl_socket_open(NETLINK_ROUTE);
  if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) return false;
  // Enlarges both buffers so that 8,000 requests fit in one sendto and the kernel's replies are
  // not dropped; a failed setsockopt is not checked.
  int big = 16 * 1024 * 1024;
  ::setsockopt(mnl_socket_get_fd(nl), SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
  ::setsockopt(mnl_socket_get_fd(nl), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  // Each request is a header, an rtmsg and three or four 4-byte attributes, about 60 bytes, so 128
  // per route is ample; the extra 64 bytes hold the barrier.
  std::vector<char> buf(routes.size() * 128 + 64);
  std::uint32_t gw;
  ::inet_pton(AF_INET, kGateway, &gw);
  std::size_t off = 0;
  std::uint32_t seq = 1;
  for (const auto& r : routes) {
    nlmsghdr* h = mnl_nlmsg_put_header(buf.data() + off);
    h->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    // Without NLM_F_ACK the kernel answers only failed requests, so any NLMSG_ERROR for a route's
    // sequence number means that route was refused; NLM_F_EXCL makes adding an existing route such
    // a failure.
    h->nlmsg_flags = NLM_F_REQUEST | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    h->nlmsg_seq = seq++;
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    rtm->rtm_dst_len = static_cast<unsigned char>(r.prefix);
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = add ? RTPROT_STATIC : 0;
    rtm->rtm_scope = add ? RT_SCOPE_UNIVERSE : RT_SCOPE_NOWHERE;
    rtm->rtm_type = add ? RTN_UNICAST : 0;
    mnl_attr_put(h, RTA_DST, 4, &r.dest);
    mnl_attr_put(h, RTA_GATEWAY, 4, &gw);
    mnl_attr_put_u32(h, RTA_OIF, ifIndex);
    if (add) mnl_attr_put_u32(h, RTA_PRIORITY, 0);
    off += NLMSG_ALIGN(h->nlmsg_len);
  }
  // The no-op asks for an acknowledgement, and its sequence number is one past the last route's,
  // so its reply marks the end of everything sent before it.
  nlmsghdr* barrier = mnl_nlmsg_put_header(buf.data() + off);
  barrier->nlmsg_type = NLMSG_NOOP;
  barrier->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  barrier->nlmsg_seq = seq;
  off += NLMSG_ALIGN(barrier->nlmsg_len);
  bool ok = mnl_socket_sendto(nl, buf.data(), off) >= 0;
  for (bool done = !ok; !done;) {
    char in[8192];
    ssize_t n = mnl_socket_recvfrom(nl, in, sizeof in);
    if (n < 0) break;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(in); mnl_nlmsg_ok(h, len); h = mnl_nlmsg_next(h, &len)) {
      if (h->nlmsg_type != NLMSG_ERROR) continue;
      if (h->nlmsg_seq == seq)
        done = true;
      else
        ok = false;
    }
  }
  mnl_socket_close(nl);
  return ok;
}

// Mirrors rawChange for `ip -batch`: the same gateway, device lab0 as created in run(), and metric
// 0 with proto static on add.
std::string ipBatchFile(const std::vector<Route>& routes, bool add) {
  std::string s;
  for (const auto& r : routes)
    s += std::string(add ? "route add " : "route del ") + dotted(r.dest) + "/" + std::to_string(r.prefix) +
         " via " + kGateway + " dev lab0" + (add ? " metric 0 proto static" : "") + "\n";
  return s;
}

int run() {
  test::Netns ns("bench");
  ns.addLink("lab0", "198.19.255.2/24");
  const std::uint32_t lab0 = ns.ifIndex("lab0");
  std::unique_ptr<platform::LinuxIpHelper> ip;
  {
    // The helper is built inside the namespace so that its queries and changes go to that
    // namespace's tables even after the guard is gone.
    auto inside = ns.enter();
    ip = std::make_unique<platform::LinuxIpHelper>();
  }
  auto tableSize = [&] {
    std::vector<platform::MibIpForwardRow> rows;
    ip->getIpForwardTable(rows, false);
    return rows.size();
  };
  // The link's own routes are already present; every later check expects either this count or this
  // count plus kRoutes.
  const std::size_t base = tableSize();

  const auto routes = labRoutes();
  test::TempDir dir;
  platform::IconvCodePage codePage;
  const std::string routeFile = dir.file("veskrt");
  {
    std::string text = "[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=MeToLocalGW\r\n[海外加速]\r\n";
    for (const auto& r : routes) text += dotted(r.dest) + "=255.255.255.240\r\n";
    test::writeFile(routeFile, codePage.toAnsi(text));
  }
  const std::string addBatch = dir.file("add.batch"), delBatch = dir.file("del.batch");
  test::writeFile(addBatch, ipBatchFile(routes, true));
  test::writeFile(delBatch, ipBatchFile(routes, false));

  ui::PlainLoop loop;
  bool consistent = true;
  // A mismatch does not stop the round; it clears consistent, which ends the loop after that
  // round.
  auto expect = [&](std::size_t want, const char* what) {
    if (tableSize() != want) {
      std::fprintf(stderr, "bench_routes: %s left %zu routes, expected %zu\n", what, tableSize(), want);
      consistent = false;
    }
  };
  std::vector<double> planAdd, planDel, floorAdd, floorDel, ipAdd, ipDel;
  for (int round = 0; round < kRounds && consistent; ++round) {
    // The metric variable is passed by reference and is reset to zero for each round.
    std::uint32_t metric = 0;
    auto t0 = std::chrono::steady_clock::now();
    net::changeRoutetable(*ip, loop, codePage, routeFile, "海外加速", net::kMeToLocalGW, kGateway, lab0,
                          metric);
    planAdd.push_back(msSince(t0));
    expect(base + kRoutes, "route plan apply");
    t0 = std::chrono::steady_clock::now();
    net::RecoveryRoutetable(*ip, loop, codePage, routeFile, "海外加速", net::kMeToLocalGW, kGateway, lab0);
    planDel.push_back(msSince(t0));
    expect(base, "route plan removal");

    {
      // rawChange opens its own socket, so it must run while this thread is inside the namespace.
      auto inside = ns.enter();
      t0 = std::chrono::steady_clock::now();
      // rawChange sits before && so that it always runs and is timed, even after an earlier
      // failure.
      consistent = rawChange(routes, true, lab0) && consistent;
      floorAdd.push_back(msSince(t0));
    }
    expect(base + kRoutes, "floor apply");
    {
      auto inside = ns.enter();
      t0 = std::chrono::steady_clock::now();
      consistent = rawChange(routes, false, lab0) && consistent;
      floorDel.push_back(msSince(t0));
    }
    expect(base, "floor removal");

    t0 = std::chrono::steady_clock::now();
    // `ip -n` enters the namespace by itself, so no guard is needed here.
    consistent = test::runCommand({"ip", "-n", ns.name(), "-batch", addBatch}).ok() && consistent;
    ipAdd.push_back(msSince(t0));
    expect(base + kRoutes, "ip -batch apply");
    t0 = std::chrono::steady_clock::now();
    consistent = test::runCommand({"ip", "-n", ns.name(), "-batch", delBatch}).ok() && consistent;
    ipDel.push_back(msSince(t0));
    expect(base, "ip -batch removal");
  }
  // After any inconsistency no figures are printed, since the timings may not cover the full set
  // of routes.
  if (!consistent) return 1;
  std::printf("routes=%d rounds=%d, median ms\n", kRoutes, kRounds);
  std::printf("route plan  apply=%.2f remove=%.2f\n", median(planAdd), median(planDel));
  std::printf("floor       apply=%.2f remove=%.2f\n", median(floorAdd), median(floorDel));
  std::printf("ip -batch   apply=%.2f remove=%.2f\n", median(ipAdd), median(ipDel));
  // Ratios above 1 mean the route plan was slower than the reference.
  std::printf("apply_vs_floor=%.2f remove_vs_floor=%.2f apply_vs_ipbatch=%.2f\n",
              median(planAdd) / median(floorAdd), median(planDel) / median(floorDel),
              median(planAdd) / median(ipAdd));
  return 0;
}

}  // namespace

int main() {
  // Without root the bench is skipped with exit status 0 rather than reported as a failure.
  if (!vesk::test::runningAsRoot()) {
    std::puts("bench_routes: needs root (network namespaces); skipped");
    return 0;
  }
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_routes: %s\n", e.what());
    return 1;
  }
}
