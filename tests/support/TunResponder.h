#pragma once
// Lab hosts with a chosen round-trip time, for tests in a network namespace (the kernel here has
// no netem). A TUN device in the namespace carries 198.18.0.0/15; a thread reads the echo
// requests from it and writes each reply back once its host's delay has passed.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

class TunResponder {
 public:
  struct Host {
    std::string address;  // dotted, inside 198.18.0.0/15 but not 198.18.0.1
    int delayMs = 0;
    // Also answer at once with a reply of another sequence number, as a stale reply would look.
    bool decoy = false;
  };

  // Creates the device `device` in the namespace `netns` (named as for `ip netns`; empty: the
  // caller's), gives it 198.18.0.1/15 and brings it up. Hosts not listed never answer.
  // Throws std::runtime_error when something cannot be set up.
  TunResponder(const std::string& netns, const std::string& device, std::vector<Host> hosts);
  // Stops the thread and closes the device, which removes it.
  ~TunResponder();
  TunResponder(const TunResponder&) = delete;
  TunResponder& operator=(const TunResponder&) = delete;

  // Echo requests read so far, answered or not.
  std::uint64_t requests() const { return requests_; }

 private:
  void run();

  std::vector<Host> hosts_;
  int tun_ = -1;
  int wake_ = -1;  // eventfd: stop
  std::thread thread_;
  std::atomic<std::uint64_t> requests_{0};
};

}  // namespace vesk::test
