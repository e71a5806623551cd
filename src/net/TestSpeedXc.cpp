#include "net/TestSpeedXc.h"

#include <algorithm>
#include <utility>

#include "net/Netproc.h"

namespace vesk::net {

namespace {

constexpr int kAttempts = 5;
constexpr std::uint32_t kTimeoutMs = 1000;
constexpr std::uint8_t kTtl = 255;
constexpr std::size_t kPayloadSize = 32;

}  // namespace

std::string probePayload(const std::string& host) {
  static const std::string kFill = "12345678901234567890123456789012";
  std::string p = host.substr(0, kPayloadSize);
  p += kFill.substr(0, kPayloadSize - p.size());
  return p;
}

std::uint32_t MeasureRtt(platform::Icmp* icmp, const std::string& host, const std::atomic<bool>* stop) {
  if (host.empty()) return 0;
  std::unique_ptr<platform::IcmpHandle> handle;
  if (icmp) {
    try {
      handle = icmp->createFile();
    } catch (...) {
      // An ICMP service that cannot open is one that is not there: every attempt fails.
    }
  }
  const std::uint32_t destination = InetAddr(host);
  const std::string payload = probePayload(host);
  platform::IpOptions options;
  options.ttl = kTtl;
  options.tos = 0;
  options.flags = 0;

  std::uint32_t rtt = 0;
  for (int attempt = 0; attempt < kAttempts && rtt == 0; ++attempt) {
    if (stop && stop->load()) break;
    if (!handle) continue;
    platform::IcmpEchoReply reply{};
    try {
      handle->sendEcho(destination, payload, options, reply, kTimeoutMs);
      // The reply's time counts whatever the call returned and whatever the status said.
      rtt = reply.roundTripTime;
    } catch (...) {
      rtt = 0;  // a failed attempt, like a lost reply
    }
    if (rtt > kTimeoutMs) rtt = 0;
  }
  return rtt;
}

std::string probeResultText(std::uint32_t rtt) {
  // rtt * 3 / 4 in integers: the remainder tells below, at or above the half.
  std::uint64_t scaled = std::uint64_t{rtt} * 3;
  std::uint64_t q = scaled / 4, r = scaled % 4;
  if (r > 2 || (r == 2 && (q & 1))) ++q;
  return std::to_string(q);
}

// ---- workers ----

ProbePool::~ProbePool() {
  // All are told first, then joined: each stops before its next attempt, in parallel.
  for (auto& w : workers_) w->cancel();
  workers_.clear();
}

std::size_t ProbePool::threadCount() const {
  return workers_.size();
}

std::size_t ProbePool::busyCount() const {
  return static_cast<std::size_t>(
      std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->finished(); }));
}

void ProbePool::start(ui::MessageLoop& loop, platform::Icmp* icmp, int row, std::string host, ShowFn show,
                      std::function<void()> finished) {
  // Reap workers that have ended, so a long session does not pile up threads.
  std::erase_if(workers_, [](const auto& w) { return w->finished(); });
  workers_.push_back(std::make_unique<ui::BackgroundTask>(loop));
  workers_.back()->start([icmp, row, host = std::move(host), show = std::move(show),
                          finished = std::move(finished)](ui::BackgroundTask::Worker& worker) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    worker.onCancel([stop] { *stop = true; });
    const std::string result = probeResultText(MeasureRtt(icmp, host, stop.get()));
    worker.post([show, row, result] { show(row, result); });
    worker.post(finished);
  });
}

}  // namespace vesk::net
