#pragma once
// The virtual network adapter driver of the OpenVPN link modes, addressed by hardware id.
#include <optional>
#include <string>

namespace vesk::platform {

class TapDriver {
 public:
  virtual ~TapDriver() = default;
  // Installs one adapter instance with this hardware id (tapinstall install <inf> <id>).
  // True when an instance is there afterwards.
  virtual bool install(const std::string& hardwareId) = 0;
  // Removes every adapter instance with this hardware id (tapinstall remove <id>). True when
  // none is left.
  virtual bool remove(const std::string& hardwareId) = 0;
  // The instance id (adapter name in the adapter list) of the first registered adapter with
  // exactly this hardware id, in enumeration order.
  virtual std::optional<std::string> findInstance(const std::string& hardwareId) = 0;
  // Removes every IPv4 address of that instance and every route through it: what a client
  // leaves behind when it could not clean up. True when nothing is left.
  virtual bool clearAddresses(const std::string& hardwareId) = 0;
};

}  // namespace vesk::platform
