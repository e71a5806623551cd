// One latency-probe pass over 25 lab hosts at 40 ms round-trip time, paced as the main window
// paces it (rows in order while fewer than 10 workers run, further rows on the 500 ms ticks).
// Prints the wall time of each pass; the last line has the median and its ratio to the goal.
// Needs root: it builds a namespace with a TUN responder and removes it at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "net/TestSpeedXc.h"
#include "os/linux/LinuxIcmp.h"
#include "support/Netns.h"
#include "support/TunResponder.h"
#include "ui/Loops.h"

namespace {

using namespace vesk;

constexpr int kHosts = 25;
constexpr int kDelayMs = 40;
constexpr int kMaxRunning = 10;
constexpr int kTickMs = 500;
constexpr double kGoalS = 1.2;

struct PassResult {
  double seconds = 0;
  int zeros = 0;  // rows that showed "0": no usable reply
};

PassResult probePass(platform::Icmp& icmp, const std::vector<std::string>& hosts) {
  ui::PlainLoop loop;
  std::vector<std::string> latency(hosts.size(), "-");
  int cursor = 0, running = 0, done = 0;
  ui::TimerId timer = 0;
  net::ProbePool pool;

  auto pacer = [&] {
    if (cursor >= static_cast<int>(hosts.size())) return;
    while (running < kMaxRunning) {
      ++running;
      pool.start(
          loop, &icmp, cursor, hosts[cursor], [&](int row, const std::string& text) { latency[row] = text; },
          [&] {
            --running;
            if (++done == static_cast<int>(hosts.size())) loop.quit();
          });
      if (++cursor >= static_cast<int>(hosts.size())) {
        loop.stopTimer(timer);
        return;
      }
      loop.processMessages();
    }
  };

  const auto start = std::chrono::steady_clock::now();
  timer = loop.startTimer(kTickMs, pacer);
  pacer();  // the window's creation runs the pacer once at once
  loop.run();
  PassResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.zeros = static_cast<int>(std::count(latency.begin(), latency.end(), "0"));
  return r;
}

}  // namespace

int main() {
  if (!test::runningAsRoot()) {
    std::printf("bench_probe: skipped (needs root for its network namespace)\n");
    return 0;
  }
  try {
    test::Netns ns("probebench");
    // The program's own path: a ping socket where the group range allows it.
    if (!ns.exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}).ok())
      throw std::runtime_error("cannot widen ping_group_range");
    std::vector<test::TunResponder::Host> lab;
    std::vector<std::string> hosts;
    for (int i = 1; i <= kHosts; ++i) {
      hosts.push_back("198.18.2." + std::to_string(i));
      lab.push_back({hosts.back(), kDelayMs, false});
    }
    test::TunResponder responder(ns.name(), "vbench0", lab);
    platform::LinuxIcmp icmp;

    // Workers inherit the namespace of the thread that starts them.
    auto inside = ns.enter();
    std::vector<double> times;
    for (int pass = 1; pass <= 3; ++pass) {
      PassResult r = probePass(icmp, hosts);
      std::printf("pass %d: %d hosts at %d ms: %.3f s, rows without a reply: %d\n", pass, kHosts, kDelayMs,
                  r.seconds, r.zeros);
      if (r.zeros) throw std::runtime_error("some lab hosts did not answer");
      times.push_back(r.seconds);
    }
    std::sort(times.begin(), times.end());
    std::printf("probe_pass_s=%.3f goal_ratio=%.2f\n", times[1], times[1] / kGoalS);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_probe: %s\n", e.what());
    return 1;
  }
}
