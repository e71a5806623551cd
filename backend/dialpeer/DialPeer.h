#pragma once
// The dial-up peer: the server side of the emulated dial-up service's links (docs/dialup.md).
// It answers the handshake, checks the account against the back end's data file, assigns an
// address from its pool and relays the link's packets through its own TUN device. One thread,
// one poll loop.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Store.h"
#include "os/emulated/DialWire.h"

namespace vesk::backend {

// Misbehaviour on purpose, for tests.
struct PeerFault {
  enum class Kind {
    None,
    Refuse,  // answer the login with `code` instead of checking it
    Drop,    // cut the connected link (no goodbye) `dropAfterMs` after accepting it
    Stall,   // read, never answer
  };
  Kind kind = Kind::None;
  std::uint16_t code = 691;
  int dropAfterMs = 0;
  long count = -1;  // links that get the fault, in order of arrival; -1: all of them
};
// "refuse=CODE", "drop=SECONDS" (fractions allowed), "stall"; nullopt otherwise.
std::optional<PeerFault> parsePeerFault(const std::string& text);

struct PeerOptions {
  std::vector<std::string> listen{"0.0.0.0"};
  int pptpPort = platform::dialwire::kPptpPort;  // 0: the system picks
  int l2tpPort = platform::dialwire::kL2tpPort;
  std::string tunName = "dpeer0";
  std::uint32_t poolBase = 0;  // network order; the server takes .1, links get .10 upwards
  int poolPrefix = 24;
  PeerFault fault;
  int handshakeTimeoutMs = 30000;  // a link that has not finished its handshake by then is closed
  int keepaliveMs = platform::dialwire::kKeepaliveMs;
  int deadAfterMs = platform::dialwire::kDeadAfterMs;
  bool verbose = false;
};

class DialPeer {
 public:
  DialPeer(Store& store, PeerOptions options);
  ~DialPeer();
  DialPeer(const DialPeer&) = delete;
  DialPeer& operator=(const DialPeer&) = delete;

  // Listens and brings up the TUN device; throws std::runtime_error with the reason.
  void open();
  int pptpPort() const { return pptpPort_; }
  int l2tpPort() const { return l2tpPort_; }
  std::string serverAddress() const;

  // Serves until SIGTERM or SIGINT (connected links hear goodbye), or the end of standard input
  // with watchStdin. SIGUSR1 cuts every connected link at once, without goodbye.
  int run(bool watchStdin);

 private:
  struct Session;
  void accept(int listener, platform::dialwire::Tunnel tunnel);
  void onReadable(Session& s);
  void onFrame(Session& s, const platform::dialwire::Frame& f);
  void fromTun();
  void close(Session& s, const char* why);
  void log(const std::string& line) const;
  std::uint32_t allocate();

  Store& store_;
  PeerOptions options_;
  int tun_ = -1;
  int pptpPort_ = 0, l2tpPort_ = 0;
  std::vector<std::pair<int, platform::dialwire::Tunnel>> listeners_;
  std::map<int, std::unique_ptr<Session>> sessions_;  // by descriptor
  std::map<std::uint32_t, Session*> byAddress_;       // connected links by their address
  long accepted_ = 0;
};

}  // namespace vesk::backend
