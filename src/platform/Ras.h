#pragma once
// The dial-up (remote access) service, as the dialer binds it at run time. Linux has none: the
// emulated backend plays it.
//
// Every string crossing this interface is 8-bit text in code page 936, as with the service's "A"
// functions; file paths too, so a backend turns a phonebook path back into the file system's
// UTF-8 before it opens the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageWindow.h"

namespace vesk::platform {

using RasConnHandle = std::uintptr_t;  // 0 = none
using LibraryHandle = std::uintptr_t;  // 0 = not loaded

// The libraries the dialer loads: the service's own, and the older one that may hold the
// extended functions.
inline constexpr const char* kRasLibrary = "RASAPI32.DLL";
inline constexpr const char* kRasExtLibrary = "RNAPH.DLL";

// The window message that carries dial progress: registered under this name, or the fixed
// number when registration yields 0.
inline constexpr const char* kRasDialEventName = "RASDialEvent";
inline constexpr std::uint32_t kRasDialEventFallback = 0xCCCD;  // 52429
inline std::uint32_t rasDialEventMessage() {
  std::uint32_t msg = registerWindowMessage(kRasDialEventName);
  return msg != 0 ? msg : kRasDialEventFallback;
}

// The fields of the dial-parameter record; the dialer cuts each to its field (entry name 256
// bytes, phone number 128, callback number 128, user name 256, password 256, domain 15).
struct RasDialParams {
  std::string entryName;
  std::string phoneNumber;
  std::string callbackNumber;
  std::string userName;
  std::string password;
  std::string domain;
};

struct RasConnStatus {
  std::uint32_t state = 0;  // RASCONNSTATE
  std::uint32_t error = 0;
  std::string deviceType;
  std::string deviceName;
};

constexpr std::uint32_t kRasErrorInvalidHandle = 6;
constexpr std::uint32_t kRasErrorNotEnoughMemory = 8;
constexpr std::uint32_t kRasErrorInvalidParameter = 87;
constexpr std::uint32_t kRasErrorPending = 600;
constexpr std::uint32_t kRasErrorInvalidPortHandle = 601;
constexpr std::uint32_t kRasErrorBufferTooSmall = 603;
constexpr std::uint32_t kRasErrorCannotFindPhonebookEntry = 623;
constexpr std::uint32_t kRasErrorNotConnected = 668;
constexpr std::uint32_t kErrorDllNotFound = 1157;
constexpr std::uint32_t kRasConnected = 8192;
constexpr std::uint32_t kRasDisconnected = 8193;

class RasApi {
 public:
  virtual ~RasApi() = default;

  // Run-time binding (LoadLibrary, GetProcAddress, FreeLibrary). loadLibrary answers 0 for a
  // library the machine does not have; hasFunction tells whether a loaded library exports a
  // function by that name ("RasDialA" …). A caller calls only the functions it has found.
  virtual LibraryHandle loadLibrary(const std::string& name) = 0;
  virtual bool hasFunction(LibraryHandle library, const std::string& function) = 0;
  virtual void freeLibrary(LibraryHandle library) = 0;

  // RasDialA, no dial extensions, the notifier a window (notifier type 0xFFFFFFFF): for each
  // state change the service posts rasDialEventMessage() to window with wParam = the state
  // (RASCONNSTATE) and lParam = 0 or the error that ended the dial. An empty phonebook means the
  // system's default phonebook. handle receives the connection (it may be set even when the
  // result is an error; the caller then hangs it up).
  virtual std::uint32_t dial(const std::string& phonebook, const RasDialParams& params,
                             std::weak_ptr<MessageWindow> window, RasConnHandle& handle) = 0;
  virtual std::uint32_t hangUp(RasConnHandle handle) = 0;
  // 6 (invalid handle) once the connection is gone.
  virtual std::uint32_t getConnectStatus(RasConnHandle handle, RasConnStatus& status) = 0;
  // Text of a RAS error code; a non-zero result (and no text) when the code has none.
  virtual std::uint32_t getErrorString(std::uint32_t code, std::string& text) = 0;
  // The PPP IP projection: client and server address as dotted quads.
  virtual std::uint32_t getProjectionIp(RasConnHandle handle, std::string& clientIp,
                                        std::string& serverIp) = 0;
  // RasEnumEntriesA into room for maxEntries names; 603 (and no names) when the phonebook holds
  // more.
  virtual std::uint32_t enumEntries(const std::string& phonebook, std::size_t maxEntries,
                                    std::vector<std::string>& names) = 0;
  // The system's message text for an error code (FormatMessage); empty when it has none.
  virtual std::string systemErrorMessage(std::uint32_t code) {
    (void)code;
    return {};
  }
  virtual bool emulated() const = 0;
};

}  // namespace vesk::platform
