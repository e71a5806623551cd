#pragma once
// The dial-up (remote access) service. Linux has none: the emulated backend plays it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::platform {

using RasConnHandle = std::uintptr_t;  // 0 = none

struct RasDialParams {
  std::string entryName;  // 8-bit text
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

// Delivered on the UI thread through the Dispatcher: (connection state, error code).
using RasNotifier = std::function<void(std::uint32_t state, std::uint32_t error)>;

constexpr std::uint32_t kRasErrorInvalidHandle = 6;
constexpr std::uint32_t kRasErrorNotConnected = 668;
constexpr std::uint32_t kErrorDllNotFound = 1157;
constexpr std::uint32_t kRasConnected = 8192;
constexpr std::uint32_t kRasDisconnected = 8193;

class RasApi {
 public:
  virtual ~RasApi() = default;
  // False when the service's library cannot be loaded (every call then fails with 1157).
  virtual bool load() = 0;
  virtual std::uint32_t dial(const std::string& phonebook, const RasDialParams& params,
                             RasNotifier notifier, RasConnHandle& handle) = 0;
  virtual std::uint32_t hangUp(RasConnHandle handle) = 0;
  virtual std::uint32_t getConnectStatus(RasConnHandle handle, RasConnStatus& status) = 0;
  // Text of a RAS error code; an error code when the code has no text.
  virtual std::uint32_t getErrorString(std::uint32_t code, std::string& text) = 0;
  virtual std::uint32_t getProjectionIp(RasConnHandle handle, std::string& clientIp,
                                        std::string& serverIp) = 0;
  virtual std::uint32_t enumEntries(const std::string& phonebook, std::vector<std::string>& names) = 0;
  virtual bool emulated() const = 0;
};

}  // namespace vesk::platform
