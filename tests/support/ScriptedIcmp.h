#pragma once
// An ICMP echo service that answers from a script, for the probe and the main window's pacer.
// Thread-safe: probe workers share it. Set the script before requests run.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Icmp.h"

namespace vesk::test {

// a.b.c.d as the platform holds an address: network order in memory (inet_addr's value).
std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// One scripted attempt: the reply record's time, what the call returns (1: a reply, 0: lost),
// or a throw.
struct EchoAttempt {
  std::uint32_t rtt = 0;
  std::uint32_t returns = 1;
  bool throws = false;
};

struct EchoRequest {
  std::uint32_t destination;
  std::string payload;
  platform::IpOptions options;
  std::uint32_t timeoutMs;
};

class ScriptedIcmp : public platform::Icmp {
 public:
  bool available = true;                             // false: createFile gives null
  std::vector<EchoAttempt> script;                   // attempt k of each handle
  EchoAttempt beyondScript{0, 0, false};             // the attempts past the script: lost
  std::map<std::uint32_t, std::uint32_t> rttByDest;  // overrides the script: a reply in this time
  int hangMs = 0;                                    // each attempt waits this long first (real time)

  std::unique_ptr<platform::IcmpHandle> createFile() override;

  // While the gate is closed every request waits (at most 30 s, then it is lost).
  void close();
  void open();

  std::vector<EchoRequest> sent();
  // Wait (real time, at most 10 s) until n requests were made / n wait at the gate.
  bool waitSends(std::size_t n);
  bool waitAtGate(int n);
  int mostAtGate();
  // The destination (dotted) of each handle's first request, in the order they came.
  std::vector<std::string> firstRequests();

 private:
  class Handle;
  std::uint32_t answer(std::size_t attempt, bool first, EchoRequest request, platform::IcmpEchoReply& reply);

  std::mutex mu_;
  std::condition_variable cv_;
  bool gateOpen_ = true;
  int atGate_ = 0, mostAtGate_ = 0;
  std::vector<EchoRequest> sent_;
  std::vector<std::string> firstRequests_;
};

}  // namespace vesk::test
