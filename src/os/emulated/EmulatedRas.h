#pragma once
// EMULATION. Linux has no dial-up (remote access) service: this backend plays it towards the
// program. It answers for the service's library, reads the phonebook entry the program wrote,
// dials the entry's VPN server at the dial-up peer, posts the connection states to the caller's
// message window, and brings up a real point-to-point interface whose packets it relays to the
// peer. docs/dialup.md has the whole story: states, error codes, interface names, wire format.
//
// Strings crossing this interface are 8-bit text in code page 936, as the service's "A"
// functions take them, the phonebook path included; the wire and the file system get UTF-8.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "os/emulated/DialHost.h"
#include "os/emulated/DialLink.h"
#include "platform/CodePage.h"
#include "platform/Ras.h"

namespace vesk::platform::emulated {

struct EmulatedRasOptions {
  DialTiming timing;
  // Where the dial-up peer listens for each tunnel type at the dialled address.
  std::uint16_t pptpPort = dialwire::kPptpPort;
  std::uint16_t l2tpPort = dialwire::kL2tpPort;
  // The phonebook used when a caller names none (UTF-8 path); empty: none exists.
  std::string defaultPhonebook;
  // Connections (dialling, connected, or failed but not hung up) held at once.
  std::size_t maxConnections = 16;
};

// What the service takes from a phonebook entry.
struct PhonebookEntry {
  std::int64_t vpnStrategy = 0;
  std::optional<dialwire::Tunnel> tunnel;  // nullopt: a strategy the service does not offer
  std::string phoneNumber;                 // the entry's own number (UTF-8)
  bool remoteDefaultGateway = false;       // IpPrioritizeRemote
};

// VpnStrategy -> tunnel type: 0 (automatic), 1 and 2 PPTP; 3 and 4 L2TP; others (SSTP, IKEv2,
// unknown values) none.
std::optional<dialwire::Tunnel> tunnelForStrategy(std::int64_t strategy);

// Reads the entry (section name without regard to case) of a phonebook file (UTF-8 path).
// 0 with the entry, 621 when the file cannot be read, 623 when it has no such entry.
std::uint32_t readPhonebookEntry(const std::string& path, const std::string& entryName,
                                 const CodePage& codePage, PhonebookEntry& entry);

// The functions the service's library ("RASAPI32.DLL") answers for; the extended library
// ("RNAPH.DLL") and every other function are not there.
bool emulatedRasFunction(const std::string& name);

class EmulatedRas : public RasApi {
 public:
  EmulatedRas(const CodePage& codePage, std::unique_ptr<DialHost> host, EmulatedRasOptions options = {});
  // Hangs up every connection still held.
  ~EmulatedRas() override;

  // "RASAPI32.DLL" (any letter case, ".DLL" optional) loads: the same handle each time, counted
  // like a module; anything else answers 0.
  LibraryHandle loadLibrary(const std::string& name) override;
  bool hasFunction(LibraryHandle library, const std::string& function) override;
  void freeLibrary(LibraryHandle library) override;
  // Progress goes to window as rasDialEventMessage() from the link's thread (postMessage is
  // thread-safe; the window runs it on its own thread). A window already gone: 87, no dial.
  std::uint32_t dial(const std::string& phonebook, const RasDialParams& params,
                     std::weak_ptr<MessageWindow> window, RasConnHandle& handle) override;
  std::uint32_t hangUp(RasConnHandle handle) override;
  std::uint32_t getConnectStatus(RasConnHandle handle, RasConnStatus& status) override;
  std::uint32_t getErrorString(std::uint32_t code, std::string& text) override;
  std::uint32_t getProjectionIp(RasConnHandle handle, std::string& clientIp, std::string& serverIp) override;
  std::uint32_t enumEntries(const std::string& phonebook, std::size_t maxEntries,
                            std::vector<std::string>& names) override;
  std::string systemErrorMessage(std::uint32_t code) override;
  bool emulated() const override { return true; }

  // The interface of a connected link ("" otherwise); for diagnostics and tests.
  std::string interfaceName(RasConnHandle handle) const;
  // References to the library not yet freed; for tests.
  int libraryReferences() const;

 private:
  // Shared with the link's progress callback: a post happens under the lock and only while the
  // connection is live, so nothing is posted once its hang-up has begun.
  struct Delivery {
    std::mutex mu;
    bool live = true;
    std::weak_ptr<MessageWindow> window;
    std::uint32_t message = 0;
  };
  struct Connection {
    std::shared_ptr<Delivery> delivery;
    std::string deviceName;  // as the status reports it
    std::unique_ptr<DialLink> link;
  };
  // The phonebook file as a UTF-8 path (the code-page text converted); the default phonebook
  // when empty.
  std::string phonebookPath(const std::string& phonebook) const;
  std::shared_ptr<Connection> find(RasConnHandle handle) const;

  const CodePage& codePage_;
  std::unique_ptr<DialHost> host_;
  EmulatedRasOptions options_;
  mutable std::mutex mu_;
  std::map<RasConnHandle, std::shared_ptr<Connection>> connections_;
  RasConnHandle nextHandle_ = 0x5000;
  int libraryRefs_ = 0;
};

}  // namespace vesk::platform::emulated
