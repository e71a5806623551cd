#pragma once
// Latency probe of the server list: one worker thread (TSpeed) per server measures the ICMP
// round-trip time and hands the text for the latency column to the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Icmp.h"
#include "ui/BackgroundTask.h"

namespace vesk::net {

// Echo payload: always 32 bytes, the address text topped up with "1234567890…".
std::string probePayload(const std::string& host);

// Round-trip time in ms of the first usable reply among up to 5 echo requests (TTL 255, 1000 ms
// each); 0 when none was usable (no reply, faster than 1 ms, slower than 1000 ms, no ICMP
// service, empty host). A set stop flag ends it before the next attempt.
std::uint32_t MeasureRtt(platform::Icmp* icmp, const std::string& host,
                         const std::atomic<bool>* stop = nullptr);

// The latency column shows three quarters of the rtt, halves to the even neighbour.
std::string probeResultText(std::uint32_t rtt);

// The TSpeed workers of one window. start() and the destructor belong to the UI thread.
class ProbePool {
 public:
  using ShowFn = std::function<void(int row, const std::string& result)>;

  ProbePool() = default;
  // Stops every worker before its next attempt and joins it; results not yet shown are dropped
  // (the window that would receive them is going away). Runs no messages.
  ~ProbePool();
  ProbePool(const ProbePool&) = delete;
  ProbePool& operator=(const ProbePool&) = delete;

  // Starts one worker at once. It measures host, then hands show(row, result) and finished() to
  // the UI thread, in that order. The loop must outlive the pool.
  void start(ui::MessageLoop& loop, platform::Icmp* icmp, int row, std::string host, ShowFn show,
             std::function<void()> finished);

  // Threads held: running, or ended and not yet reaped by a later start().
  std::size_t threadCount() const;
  // Workers whose measurement or hand-over has not ended yet.
  std::size_t busyCount() const;

 private:
  std::vector<std::unique_ptr<ui::BackgroundTask>> workers_;
};

}  // namespace vesk::net
