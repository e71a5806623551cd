#pragma once
// The set of platform services the program's units are given.
#include <memory>

#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Icmp.h"
#include "platform/IpHelper.h"
#include "platform/KernelObjects.h"
#include "platform/Processes.h"
#include "platform/Ras.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "platform/Signals.h"
#include "platform/SystemInfo.h"
#include "platform/TapDriver.h"

namespace vesk::platform {

// Non-owning view; every pointer is valid for the lifetime of the owner (a backend bundle).
// Services that a build does not provide yet are null.
struct Platform {
  Environment* env = nullptr;
  Files* files = nullptr;
  CodePage* codePage = nullptr;
  KernelObjects* kernel = nullptr;
  Processes* processes = nullptr;
  Registry* registry = nullptr;
  ServiceControl* services = nullptr;
  IpHelper* ipHelper = nullptr;
  Icmp* icmp = nullptr;
  RasApi* ras = nullptr;
  TapDriver* tap = nullptr;
  SystemInfo* systemInfo = nullptr;
  Signals* endRequests = nullptr;  // SIGTERM, SIGINT, SIGHUP
};

// A backend bundle owns its services and hands out the view.
class PlatformBundle {
 public:
  virtual ~PlatformBundle() = default;
  Platform& view() { return view_; }

 protected:
  Platform view_;
};

}  // namespace vesk::platform
