#pragma once
// EMULATION. One dial of the emulated dial-up service, from opening the port to hanging up, on a
// thread of its own: the handshake with the dial-up peer, the point-to-point interface, the
// packet relay and the keepalive (wire format in DialWire.h, behaviour in docs/dialup.md).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os/emulated/DialHost.h"
#include "os/emulated/DialWire.h"

namespace vesk::platform::emulated {

struct DialTiming {
  int paceMs = 100;              // least time between two reported states
  int connectTimeoutMs = 10000;  // reaching the server
  int answerTimeoutMs = 10000;   // each answer of the handshake
  int keepaliveMs = dialwire::kKeepaliveMs;
  int deadAfterMs = dialwire::kDeadAfterMs;
};

struct DialTarget {
  // nullopt: a tunnel type this service does not offer (the dial fails with 800).
  std::optional<dialwire::Tunnel> tunnel;
  std::string address;  // the dialled number: a dotted quad (UTF-8)
  std::uint16_t port = 0;
  std::string user;  // UTF-8
  std::string password;
  bool defaultRoute = false;
  std::string description;  // of the interface
};

class DialLink {
 public:
  struct Status {
    std::uint32_t state = 0;  // last state reached; 8193 once a connected link has dropped
    std::uint32_t error = 0;  // why the dial failed or the link dropped
    bool connected = false;   // 8192 and not dropped
    std::string clientIp, serverIp;
    std::string device;  // interface name while connected
  };
  // Called on the link's thread for every state of the dial (error 0), and once with the error
  // when the dial fails. Not called after the link is connected, nor once hang-up has begun.
  using Progress = std::function<void(std::uint32_t state, std::uint32_t error)>;

  // Starts dialling at once. Throws std::runtime_error or std::system_error when the system has
  // no event descriptor or thread left for it.
  DialLink(DialHost& host, DialTarget target, DialTiming timing, Progress progress);
  // Hangs up: says goodbye to a connected peer, removes the interface and its routes and joins
  // the thread. Every wait of the thread watches the stop signal, so this returns promptly.
  ~DialLink();
  DialLink(const DialLink&) = delete;
  DialLink& operator=(const DialLink&) = delete;

  Status status() const;

 private:
  enum class Io { Ok, Stopped, TimedOut, Closed, Bad };

  void run();
  // Reports a dial state after the pace has passed; false when hang-up began meanwhile.
  bool step(std::uint32_t state);
  void fail(std::uint32_t error);
  std::uint32_t handshakeFailure() const;
  Io readFrame(int fd, dialwire::FrameReader& reader, dialwire::Frame& frame, std::int64_t deadline);
  Io writeAll(int fd, const std::string& bytes, std::int64_t deadline);
  // One step of the handshake: sends the request, reads the answer. 0 with an answer of the
  // expected type, else the dial's error code; nullopt when hang-up began.
  std::optional<std::uint32_t> exchange(int fd, dialwire::FrameReader& reader, const std::string& request,
                                        dialwire::FrameType expected, dialwire::Frame& answer);
  // Carries packets until hang-up (returns 0) or a drop (returns its error code).
  std::uint32_t relay(int fd, LinkDevice& device, dialwire::FrameReader& reader);
  bool stopRequested() const;

  DialHost& host_;
  DialTarget target_;
  DialTiming timing_;
  Progress progress_;
  int stopFd_ = -1;  // eventfd
  std::int64_t lastStep_ = 0;
  mutable std::mutex mu_;
  Status status_;
  std::thread thread_;
};

}  // namespace vesk::platform::emulated
