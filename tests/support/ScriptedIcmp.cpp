/*
 * Plays the ICMP service for tests. Each handle from createFile numbers its own attempts and hands
 * them to answer. answer logs the request, holds it at a gate that close and open control, then
 * replies from rttByDest or from the script. One mutex guards all shared state, and one condition
 * variable wakes both the gate and the waitSends and waitAtGate callers.
 */
#include "support/ScriptedIcmp.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vesk::test {

// Copies the bytes in order rather than shifting them, so memory holds a, b, c, d whatever the
// host's byte order.
std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

namespace {
std::string dotted(std::uint32_t v) {
  std::uint8_t b[4];
  std::memcpy(b, &v, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}
}  // namespace

class ScriptedIcmp::Handle : public platform::IcmpHandle {
 public:
  explicit Handle(ScriptedIcmp& owner) : owner_(owner) {}
  std::uint32_t sendEcho(std::uint32_t destination, std::string_view payload,
                         const platform::IpOptions& options, platform::IcmpEchoReply& reply,
                         std::uint32_t timeoutMs) override {
    // Attempts are counted per handle, so every new handle starts at script[0] and its first call
    // is the one recorded in firstRequests.
    const std::size_t k = attempt_++;
    return owner_.answer(k, k == 0, {destination, std::string(payload), options, timeoutMs}, reply);
  }

 private:
  ScriptedIcmp& owner_;
  std::size_t attempt_ = 0;
};

std::unique_ptr<platform::IcmpHandle> ScriptedIcmp::createFile() {
  if (!available) return nullptr;
  return std::make_unique<Handle>(*this);
}

std::uint32_t ScriptedIcmp::answer(std::size_t attempt, bool first, EchoRequest request,
                                   platform::IcmpEchoReply& reply) {
  std::unique_lock lk(mu_);
  if (first) firstRequests_.push_back(dotted(request.destination));
  const std::uint32_t destination = request.destination;
  sent_.push_back(std::move(request));
  ++atGate_;
  mostAtGate_ = std::max(mostAtGate_, atGate_);
  // Wakes waitSends and waitAtGate callers, which sleep on the same condition variable as the
  // gate.
  cv_.notify_all();
  const bool passed = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return gateOpen_; });
  --atGate_;
  cv_.notify_all();
  // A request still held after 30 s counts as lost and never reaches the script.
  if (!passed) return 0;
  if (hangMs > 0) {
    // The lock is dropped for the sleep so other workers can arrive and be answered meanwhile.
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(hangMs));  // a lost reply's wait
    lk.lock();
  }
  // A listed destination always replies in its time, whatever the attempt number; the script is
  // not consulted and nothing throws.
  if (auto it = rttByDest.find(destination); it != rttByDest.end()) {
    reply.roundTripTime = it->second;
    return 1;
  }
  const EchoAttempt a = attempt < script.size() ? script[attempt] : beyondScript;
  if (a.throws) throw std::runtime_error("icmp");
  reply.roundTripTime = a.rtt;
  reply.status = a.returns ? 0 : 11010;
  return a.returns;
}

void ScriptedIcmp::close() {
  std::lock_guard lk(mu_);
  gateOpen_ = false;
}

void ScriptedIcmp::open() {
  {
    std::lock_guard lk(mu_);
    gateOpen_ = true;
  }
  cv_.notify_all();
}

std::vector<EchoRequest> ScriptedIcmp::sent() {
  std::lock_guard lk(mu_);
  return sent_;
}

bool ScriptedIcmp::waitSends(std::size_t n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return sent_.size() >= n; });
}

bool ScriptedIcmp::waitAtGate(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return atGate_ == n; });
}

int ScriptedIcmp::mostAtGate() {
  std::lock_guard lk(mu_);
  return mostAtGate_;
}

std::vector<std::string> ScriptedIcmp::firstRequests() {
  std::lock_guard lk(mu_);
  return firstRequests_;
}

}  // namespace vesk::test
