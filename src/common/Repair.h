#pragma once
// Puts right the system settings the dial-up link modes need: two registry values, the services
// remote access depends on, and the TCP acknowledgement frequency around a connect.
#include <stdexcept>
#include <string>

#include "platform/Platform.h"
#include "ui/MessageLoop.h"

namespace vesk::common {

// Raised by SetTcpAckFrequency when a value cannot be written.
class RegistryWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kRasServices[] = {"eventlog", "SstpSvc", "nsi",         "Netman",
                                               "rasman",   "tapisrv", "PolicyAgent", "Dhcp"};

void RepairRasServices(platform::Platform& p, ui::MessageLoop& loop);
void FixL2tpIpsecRegistry(platform::Registry& reg);
// maxPendingMs bounds the poll of a service that never leaves "start pending".
bool EnableAndStartService(platform::ServiceControl& scm, const std::string& name, ui::MessageLoop& loop,
                           int maxPendingMs = 30000);
void SetTcpAckFrequency(platform::Registry& reg);
void ClearTcpAckFrequency(platform::Registry& reg);

}  // namespace vesk::common
