#pragma once
// The virtual network adapter driver of the OpenVPN link modes, addressed by hardware id.
#include <optional>
#include <string>

namespace vesk::platform {

class TapDriver {
 public:
  virtual ~TapDriver() = default;
  // Installs one adapter instance with this hardware id (tapinstall install <inf> <id>).
  virtual bool install(const std::string& hardwareId) = 0;
  // Removes every adapter instance with this hardware id (tapinstall remove <id>).
  virtual bool remove(const std::string& hardwareId) = 0;
  // The instance id (adapter name in the adapter list) of the first registered adapter with
  // exactly this hardware id, in enumeration order.
  virtual std::optional<std::string> findInstance(const std::string& hardwareId) = 0;
};

}  // namespace vesk::platform
