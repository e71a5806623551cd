// ICMP echo for real: LinuxIcmp and MeasureRtt against lab hosts in a namespace, whose delays a
// TUN responder sets, compared with the system's ping in the same namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>

#include "net/TestSpeedXc.h"
#include "os/linux/LinuxIcmp.h"
#include "support/Netns.h"
#include "support/TunResponder.h"

namespace vesk::platform {

// Shown in the test's name.
void PrintTo(IcmpSocketKind kind, std::ostream* os) {
  *os << (kind == IcmpSocketKind::Ping ? "Ping" : kind == IcmpSocketKind::Raw ? "Raw" : "Auto");
}

namespace {

using test::Netns;
using test::TunResponder;

struct LabHost {
  const char* address;
  int delayMs;
};
constexpr LabHost kHosts[] = {{"198.18.1.1", 0}, {"198.18.1.2", 20}, {"198.18.1.3", 40}};
constexpr const char* kDecoyHost = "198.18.1.4";  // 20 ms, preceded by a stale reply
constexpr const char* kSilentHost = "198.18.1.99";

std::uint32_t inetAddr(const char* dotted) {
  unsigned a, b, c, d;
  std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  std::uint8_t bytes[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

class IcmpLab : public ::testing::TestWithParam<IcmpSocketKind> {
 protected:
  void SetUp() override {
    NEED_ROOT();
    ns_ = std::make_unique<Netns>("icmp");
    std::vector<TunResponder::Host> hosts;
    for (const auto& h : kHosts) hosts.push_back({h.address, h.delayMs, false});
    hosts.push_back({kDecoyHost, 20, true});
    responder_ = std::make_unique<TunResponder>(ns_->name(), "vlab0", hosts);
    if (GetParam() == IcmpSocketKind::Ping) widenPingGroupRange();
  }
  void TearDown() override {
    responder_.reset();  // the device goes with its descriptor, then the namespace
    ns_.reset();
  }
  void widenPingGroupRange() {
    auto r = ns_->exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"});
    ASSERT_TRUE(r.ok()) << r.output;
  }
  // The minimum of `ping -c 5 -n` in the namespace, in ms.
  double pingMin(const char* host) {
    auto r = ns_->exec({"ping", "-c", "5", "-n", "-i", "0.2", "-W", "2", host});
    std::smatch m;
    if (!std::regex_search(r.output, m, std::regex(R"(= ([0-9.]+)/([0-9.]+)/([0-9.]+)/)"))) {
      ADD_FAILURE() << "ping: " << r.output;
      return -100;
    }
    return std::stod(m[1]);
  }

  std::unique_ptr<Netns> ns_;
  std::unique_ptr<TunResponder> responder_;
};

TEST_P(IcmpLab, EchoMatchesItsOwnReply) {
  auto inside = ns_->enter();
  LinuxIcmp icmp(GetParam());
  auto handle = icmp.createFile();
  ASSERT_TRUE(handle);
  const std::string payload = net::probePayload(kDecoyHost);
  IpOptions options;
  options.ttl = 255;
  for (const char* host : {kHosts[1].address, kDecoyHost}) {
    IcmpEchoReply reply;
    EXPECT_EQ(handle->sendEcho(inetAddr(host), payload, options, reply, 1000), 1u) << host;
    EXPECT_EQ(reply.status, kIpSuccess);
    EXPECT_EQ(reply.address, inetAddr(host));
    EXPECT_EQ(reply.dataSize, 32);
    // The decoy's stale reply came at once; only the one to this request counts.
    EXPECT_GE(reply.roundTripTime, 20u) << host;
  }
}

TEST_P(IcmpLab, MeasureRttAgreesWithPing) {
  // Both sides' minimum over a few probes: this machine's virtual CPUs are now and then held
  // back for milliseconds, which delays the responder for one reply or another. The fastest
  // reply of each side is the configured delay plus the path, which is what must agree.
  LinuxIcmp icmp(GetParam());
  for (const auto& h : kHosts) {
    std::uint32_t rtt = UINT32_MAX;
    {
      auto inside = ns_->enter();
      for (int i = 0; i < 5; ++i) rtt = std::min(rtt, net::MeasureRtt(&icmp, h.address));
    }
    double ping = pingMin(h.address);
    EXPECT_LE(std::fabs(rtt - ping), 1.0) << h.address << ": ours " << rtt << " ms, ping " << ping << " ms";
    EXPECT_GE(rtt, static_cast<std::uint32_t>(h.delayMs)) << h.address;
  }
}

TEST_P(IcmpLab, UnansweredEchoTimesOut) {
  auto inside = ns_->enter();
  LinuxIcmp icmp(GetParam());
  auto handle = icmp.createFile();
  ASSERT_TRUE(handle);
  const auto seenBefore = responder_->requests();
  IcmpEchoReply reply;
  reply.roundTripTime = 77;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(handle->sendEcho(inetAddr(kSilentHost), "x", IpOptions{}, reply, 300), 0u);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, kIpReqTimedOut);
  EXPECT_EQ(reply.roundTripTime, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(300));  // it waited the whole time-out
  EXPECT_EQ(responder_->requests(), seenBefore + 1);  // the request did go out
}

INSTANTIATE_TEST_SUITE_P(Icmp, IcmpLab, ::testing::Values(IcmpSocketKind::Ping, IcmpSocketKind::Raw),
                         [](const auto& p) { return p.param == IcmpSocketKind::Ping ? "Ping" : "Raw"; });

TEST(IcmpBackend, FallsBackToARawSocketWherePingSocketsAreNotAllowed) {
  NEED_ROOT();
  Netns ns("icmpkind");
  auto kindOf = [&](IcmpSocketKind wanted) -> std::optional<IcmpSocketKind> {
    auto inside = ns.enter();
    auto h = LinuxIcmpHandle::open(wanted);
    return h ? std::optional(h->kind()) : std::nullopt;
  };
  // A new namespace allows no group ping sockets ("1 0"): root gets a raw socket.
  EXPECT_EQ(kindOf(IcmpSocketKind::Ping), std::nullopt);
  EXPECT_EQ(kindOf(IcmpSocketKind::Auto), IcmpSocketKind::Raw);
  ASSERT_TRUE(ns.exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}).ok());
  EXPECT_EQ(kindOf(IcmpSocketKind::Auto), IcmpSocketKind::Ping);
}

}  // namespace
}  // namespace vesk::platform
