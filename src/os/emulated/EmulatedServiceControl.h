#pragma once
// EMULATION. Linux has no service control manager: this backend answers for the Windows
// services the program manages, nothing on this machine is started or configured. The services
// are the subkeys of HKLM\SYSTEM\CurrentControlSet\Services in the (emulated) registry that have
// a "Start" value; changing the start type writes that value. Which services run is kept in a
// file in the runtime directory, shared by all processes and gone after a restart of the
// machine, as a real service's state would be.
#include <set>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/ServiceControl.h"

namespace vesk::platform::emulated {

class EmulatedServiceControl : public ServiceControl {
 public:
  // runtimeDir: where the running state lives; empty: the platform's runtime directory.
  explicit EmulatedServiceControl(Registry& registry, std::string runtimeDir = {});
  bool openManager() override { return true; }
  bool serviceExists(const std::string& name) override;
  bool changeStartType(const std::string& name, ServiceStartType type) override;
  // Fails, as StartService does, for a disabled service and for one that already runs.
  bool start(const std::string& name) override;
  std::optional<ServiceState> queryState(const std::string& name) override;
  bool emulated() const override { return true; }

 private:
  std::unique_ptr<RegistryKey> serviceKey(const std::string& name, bool readOnly);
  std::string stateFile() const;
  std::set<std::string> running() const;

  Registry& registry_;
  std::string runtimeDirOption_;
};

// The services a fresh emulated registry holds (the ones the dial-up modes depend on), with
// Start = 3 (demand) and Type = 0x20 (shared process).
const std::vector<std::string>& initialServiceNames();
inline constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services";

}  // namespace vesk::platform::emulated
