// Latency probe: payload, rtt measurement over a scripted ICMP service, result text, and the
// worker pool handing results to the UI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "net/TestSpeedXc.h"
#include "ui/Loops.h"

namespace vesk::net {
namespace {

using platform::IcmpEchoReply;
using platform::IcmpHandle;
using platform::IpOptions;

// One scripted attempt: what the reply record says, what the call returns, or a throw.
struct Attempt {
  std::uint32_t rtt = 0;
  std::uint32_t returns = 1;
  bool throws = false;
};

struct Sent {
  std::uint32_t destination;
  std::string payload;
  IpOptions options;
  std::uint32_t timeoutMs;
};

// ICMP service with scripted replies, per host or for every host. Thread-safe: pool workers
// share it. hangMs makes every attempt block for that long (real time) before it times out.
class ScriptedIcmp : public platform::Icmp {
 public:
  bool available = true;
  std::vector<Attempt> script;                       // attempt k of every host; beyond: timeout
  std::map<std::uint32_t, std::uint32_t> rttByDest;  // overrides script: this rtt at once
  int hangMs = 0;

  std::unique_ptr<IcmpHandle> createFile() override {
    if (!available) return nullptr;
    return std::make_unique<Handle>(*this);
  }

  std::vector<Sent> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  // Waits (real time, bounded) until n requests have been made.
  bool waitSends(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
  }

 private:
  struct Handle : IcmpHandle {
    explicit Handle(ScriptedIcmp& o) : owner(o) {}
    std::uint32_t sendEcho(std::uint32_t destination, std::string_view payload, const IpOptions& options,
                           IcmpEchoReply& reply, std::uint32_t timeoutMs) override {
      return owner.answer(attempt++, {destination, std::string(payload), options, timeoutMs}, reply);
    }
    ScriptedIcmp& owner;
    std::size_t attempt = 0;
  };

  std::uint32_t answer(std::size_t k, Sent s, IcmpEchoReply& reply) {
    std::unique_lock lk(mu_);
    sent_.push_back(s);
    cv_.notify_all();
    if (hangMs > 0) {
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));  // a lost reply's wait
      lk.lock();
    }
    if (auto it = rttByDest.find(s.destination); it != rttByDest.end()) {
      reply.roundTripTime = it->second;
      return 1;
    }
    Attempt a = k < script.size() ? script[k] : Attempt{0, 0, false};
    if (a.throws) throw std::runtime_error("icmp");
    reply.roundTripTime = a.rtt;
    reply.status = a.returns ? 0 : 11010;
    return a.returns;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
};

std::uint32_t addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::uint8_t bytes[4] = {a, b, c, d};  // network order in memory, as inet_addr gives it
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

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
