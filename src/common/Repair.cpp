/*
 * Sets the registry values and services the dial-up link needs. ensureDword writes a value only
 * when it is missing or differs; EnableAndStartService sets a service to start automatically,
 * starts it and polls its state; RepairRasServices applies both to the fixed lists; the TCP
 * acknowledgement pair sets or deletes one value under every interface subkey.
 */
#include "common/Repair.h"

namespace vesk::common {

namespace {
constexpr const char* kIpsecKey = "SYSTEM\\CurrentControlSet\\Services\\IPSec";
constexpr const char* kRasManKey = "System\\CurrentControlSet\\Services\\RasMan\\Parameters";
constexpr const char* kInterfacesKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr const char* kAckValue = "TcpAcKFrequency";

void ensureDword(platform::Registry& reg, const char* path, const char* name, std::uint32_t value) {
  auto key = reg.openKey(platform::RegRoot::LocalMachine, path, true);
  if (!key) return;
  auto cur = key->readDword(name);
  if (!cur || *cur != value) key->writeDword(name, value);  // a failed write is not reported
}

std::vector<std::string> interfaceNames(platform::Registry& reg) {
  auto key = reg.openKey(platform::RegRoot::LocalMachine, kInterfacesKey, true);
  // Without the Interfaces key the list is empty and both callers do nothing.
  return key ? key->subkeyNames() : std::vector<std::string>{};
}
}  // namespace

void FixL2tpIpsecRegistry(platform::Registry& reg) {
  ensureDword(reg, kIpsecKey, "AssumeUDPEncapsulationContextOnSendRule", 2);
  ensureDword(reg, kRasManKey, "ProhibitIpSec", 1);
}

bool EnableAndStartService(platform::ServiceControl& scm, const std::string& name, ui::MessageLoop& loop,
                           int maxPendingMs) {
  if (!scm.openManager()) return false;
  if (!scm.serviceExists(name)) return false;
  scm.changeStartType(name, platform::ServiceStartType::Auto);
  scm.start(name);  // an already running service refuses, and is then found running
  std::optional<platform::ServiceState> state;
  int waited = 0;
  // Polls once a second while the service is start pending, handling messages between sleeps; a
  // failed query, another state or maxPendingMs elapsed ends the poll.
  while ((state = scm.queryState(name))) {
    loop.processMessages();
    if (*state != platform::ServiceState::StartPending || waited >= maxPendingMs) break;
    loop.sleep(1000);
    waited += 1000;
  }
  return state && *state == platform::ServiceState::Running;
}

void RepairRasServices(platform::Platform& p, ui::MessageLoop& loop) {
  if (p.registry) FixL2tpIpsecRegistry(*p.registry);
  // The registry fix is applied even when no service control is available.
  if (!p.services) return;
  for (const char* name : kRasServices) EnableAndStartService(*p.services, name, loop);
}

void SetTcpAckFrequency(platform::Registry& reg) {
  for (const auto& name : interfaceNames(reg)) {
    auto key = reg.openKey(platform::RegRoot::LocalMachine, std::string(kInterfacesKey) + "\\" + name, true);
    // A nonzero writeDword result counts as failure; the throw stops the loop, leaving earlier
    // interfaces set.
    if (!key || key->writeDword(kAckValue, 1) != 0)
      throw RegistryWriteError(std::string("Failed to set data for '") + kAckValue + "'");
  }
}

void ClearTcpAckFrequency(platform::Registry& reg) {
  for (const auto& name : interfaceNames(reg)) {
    auto key = reg.openKey(platform::RegRoot::LocalMachine, std::string(kInterfacesKey) + "\\" + name, true);
    // A failed delete, such as of an absent value, is ignored.
    if (key) key->deleteValue(kAckValue);
  }
}

}  // namespace vesk::common
