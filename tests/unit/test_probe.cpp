// Latency probe: payload, rtt measurement over a scripted ICMP service, result text, and the
// worker pool handing results to the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "net/TestSpeedXc.h"
#include "support/ScriptedIcmp.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

using Attempt = test::EchoAttempt;
using test::ScriptedIcmp;
const auto addr = test::ipv4;

TEST(Probe, PayloadIsTheAddressToppedUpToThirtyTwoBytes) {
  const std::string digits = "12345678901234567890123456789012";
  const std::string longName(40, 'x');
  struct Case {
    std::string host, payload;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4" + digits.substr(0, 25)},
      {"198.18.100.200", "198.18.100.200" + digits.substr(0, 18)},
      {"", digits},
      {std::string(31, 'a'), std::string(31, 'a') + "1"},
      {longName, longName.substr(0, 32)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probePayload(c.host), c.payload) << c.host;
    EXPECT_EQ(probePayload(c.host).size(), 32u);
  }
}

TEST(Probe, ResultIsThreeQuartersRoundedHalfToEven) {
  struct Case {
    std::uint32_t rtt;
    const char* text;
  } cases[] = {{45, "34"}, {2, "2"}, {6, "4"}, {0, "0"}, {1, "1"}, {10, "8"}, {14, "10"}, {1000, "750"}};
  for (const auto& c : cases) EXPECT_EQ(probeResultText(c.rtt), c.text) << c.rtt;
}

TEST(Probe, MeasureRttTakesTheFirstUsableAttempt) {
  struct Case {
    std::vector<Attempt> script;
    std::uint32_t rtt;
    std::size_t sends;
  } cases[] = {
      {{{0}, {0}, {42}}, 42, 3},
      {{{1001}, {7}}, 7, 2},  // slower than the time-out counts as lost
      {{{1000}}, 1000, 1},
      {{}, 0, 5},  // no reply at all
      {{{0}, {0}, {0}, {0}, {3}, {9}}, 3, 5},
      {{{0, 0, true}, {9}}, 9, 2},  // an exception is a lost attempt
      {{{5, 0}}, 5, 1},             // the time counts whatever the call returned
  };
  for (const auto& c : cases) {
    ScriptedIcmp icmp;
    icmp.script = c.script;
    EXPECT_EQ(MeasureRtt(&icmp, "198.18.1.7"), c.rtt);
    auto sent = icmp.sent();
    ASSERT_EQ(sent.size(), c.sends);
    for (const auto& s : sent) {
      EXPECT_EQ(s.destination, addr(198, 18, 1, 7));
      EXPECT_EQ(s.payload, probePayload("198.18.1.7"));
      EXPECT_EQ(s.options.ttl, 255);
      EXPECT_EQ(s.options.tos, 0);
      EXPECT_EQ(s.timeoutMs, 1000u);
    }
  }
}

TEST(Probe, MeasureRttWithoutHostOrServiceSendsNothing) {
  ScriptedIcmp icmp;
  icmp.script = {{42}};
  EXPECT_EQ(MeasureRtt(&icmp, ""), 0u);
  EXPECT_TRUE(icmp.sent().empty());

  std::atomic<bool> stop{true};
  EXPECT_EQ(MeasureRtt(&icmp, "1.2.3.4", &stop), 0u);
  EXPECT_TRUE(icmp.sent().empty());

  icmp.available = false;
  EXPECT_EQ(MeasureRtt(&icmp, "1.2.3.4"), 0u);
  EXPECT_EQ(MeasureRtt(nullptr, "1.2.3.4"), 0u);
}

TEST(Probe, DestinationIsTheAddressAsInetAddrReadsIt) {
  const std::uint32_t none = 0xFFFFFFFFu;
  struct Case {
    const char* host;
    std::uint32_t destination;
  } cases[] = {
      {"1.2.3.4", addr(1, 2, 3, 4)},
      {"198.18.1.2 ", addr(198, 18, 1, 2)},
      {"0x7f.1", addr(127, 0, 0, 1)},
      {"010.0.0.1", addr(8, 0, 0, 1)},
      {"1.2.3.256", none},
      {"1.2.3.4.5", none},
      {"vpn.example", none},  // names are not resolved
      {"1.2.3.4x", none},
  };
  for (const auto& c : cases) {
    ScriptedIcmp icmp;
    icmp.script = {{1}};
    MeasureRtt(&icmp, c.host);
    ASSERT_EQ(icmp.sent().size(), 1u) << c.host;
    EXPECT_EQ(icmp.sent()[0].destination, c.destination) << c.host;
  }
}

TEST(Probe, PoolHandsEveryResultToTheUiThreadOnce) {
  ui::VirtualLoop loop;
  ScriptedIcmp icmp;
  std::map<int, std::string> expected;
  for (int row = 0; row < 12; ++row) {
    icmp.rttByDest[addr(198, 18, 1, static_cast<std::uint8_t>(row + 1))] = 10 + 7 * row;
    expected[row] = probeResultText(10 + 7 * row);
  }
  const auto uiThread = std::this_thread::get_id();
  std::multimap<int, std::string> shown;
  int finished = 0;
  bool onUi = true, showBeforeFinish = true;
  ProbePool pool;
  for (int row = 0; row < 12; ++row)
    pool.start(
        loop, &icmp, row, "198.18.1." + std::to_string(row + 1),
        [&](int r, const std::string& text) {
          onUi = onUi && std::this_thread::get_id() == uiThread;
          shown.emplace(r, text);
        },
        [&] {
          onUi = onUi && std::this_thread::get_id() == uiThread;
          ++finished;
          showBeforeFinish = showBeforeFinish && shown.size() >= static_cast<std::size_t>(finished);
        });
  ASSERT_TRUE(loop.runUntil([&] { return finished == 12; }, 1000));
  EXPECT_EQ(loop.now(), 0);  // the clock waited for the workers instead of running ahead
  EXPECT_TRUE(onUi);
  EXPECT_TRUE(showBeforeFinish);
  EXPECT_EQ(shown, (std::multimap<int, std::string>(expected.begin(), expected.end())));

  // Ended workers are reaped by the next start. A worker's thread returns just after its last
  // hand-over ran, so wait for that first.
  ASSERT_TRUE(loop.runUntil([&] { return pool.busyCount() == 0; }, 1000));
  pool.start(
      loop, &icmp, 12, "", [](int, const std::string&) {}, [&] { ++finished; });
  EXPECT_EQ(pool.threadCount(), 1u);
  ASSERT_TRUE(loop.runUntil([&] { return finished == 13; }, 1000));
}

TEST(Probe, DestroyingThePoolStopsWorkersMidMeasurement) {
  ui::VirtualLoop loop;
  ScriptedIcmp icmp;
  icmp.hangMs = 200;  // every attempt waits for a reply that never comes
  int shown = 0, finished = 0;
  {
    ProbePool pool;
    for (int row = 0; row < 12; ++row)
      pool.start(
          loop, &icmp, row, "198.18.1.1", [&](int, const std::string&) { ++shown; }, [&] { ++finished; });
    ASSERT_TRUE(icmp.waitSends(12));
  }
  // Each worker gave up after its first attempt instead of running all five.
  EXPECT_EQ(icmp.sent().size(), 12u);
  EXPECT_EQ(loop.activeWorkers(), 0);
  loop.runFor(100);
  EXPECT_EQ(shown + finished, 0);
}

TEST(Probe, DestroyingThePoolReleasesWorkersWaitingOnAHandOver) {
  ui::VirtualLoop loop;
  ScriptedIcmp icmp;
  icmp.script = {{42}};
  int shown = 0;
  {
    ProbePool pool;
    for (int row = 0; row < 12; ++row)
      pool.start(
          loop, &icmp, row, "198.18.1.1", [&](int, const std::string&) { ++shown; }, [] {});
    ASSERT_TRUE(icmp.waitSends(12));
    // No messages are processed: the workers are waiting for a UI thread that is busy here.
  }
  EXPECT_EQ(loop.activeWorkers(), 0);
  loop.runFor(100);  // the hand-overs still queued find the pool gone
  EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace vesk::net
