#pragma once
// The service control manager. Linux has none: the emulated backend keeps the table itself.
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform {

enum class ServiceState : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
enum class ServiceStartType : std::uint32_t { Boot = 0, System = 1, Auto = 2, Demand = 3, Disabled = 4 };

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool openManager() = 0;                           // OpenSCManager(nil, nil, SC_MANAGER_ALL_ACCESS)
  virtual bool serviceExists(const std::string& name) = 0;  // OpenService succeeds
  virtual bool changeStartType(const std::string& name, ServiceStartType type) = 0;
  virtual bool start(const std::string& name) = 0;
  virtual std::optional<ServiceState> queryState(const std::string& name) = 0;
  virtual bool emulated() const = 0;
};

}  // namespace vesk::platform
