/*
 * Builds the Linux platform as one object that owns every backend as a member. It exposes them
 * through view_, a set of pointers into itself.
 */
#include "os/linux/LinuxPlatform.h"

#include "os/emulated/EmulatedRas.h"
#include "os/emulated/EmulatedRegistry.h"
#include "os/emulated/EmulatedServiceControl.h"
#include "os/emulated/LinuxDialHost.h"
#include "os/linux/IconvCodePage.h"
#include "os/linux/LinuxEnvironment.h"
#include "os/linux/LinuxFiles.h"
#include "os/linux/LinuxIcmp.h"
#include "os/linux/LinuxIpHelper.h"
#include "os/linux/LinuxKernelObjects.h"
#include "os/linux/LinuxProcesses.h"
#include "os/linux/LinuxSignals.h"
#include "os/linux/LinuxSystemInfo.h"
#include "os/linux/LinuxTapDriver.h"

namespace vesk::platform {

namespace {

class LinuxPlatformBundle : public PlatformBundle {
 public:
  // Members are built in declaration order, not in this list's order. services_ uses registry_ and
  // ras_ uses codePage_, and both are declared before their users.
  explicit LinuxPlatformBundle(const LinuxPlatformOptions& options)
      : env_(options.programDir),
        kernel_(options.runtimeDir),
        registry_(options.emulationDir),
        services_(registry_, options.runtimeDir),
        ras_(codePage_, std::make_unique<emulated::LinuxDialHost>()) {
    // view_ points at this object's own members, so its pointers hold only as long as the bundle
    // lives.
    view_.env = &env_;
    view_.files = &files_;
    view_.codePage = &codePage_;
    view_.kernel = &kernel_;
    view_.processes = &processes_;
    view_.registry = &registry_;
    view_.services = &services_;
    view_.ipHelper = &ipHelper_;
    view_.systemInfo = &systemInfo_;
    view_.icmp = &icmp_;
    view_.tap = &tap_;
    view_.ras = &ras_;
    view_.endRequests = &signals_;
  }

 private:
  IconvCodePage codePage_;
  LinuxEnvironment env_;
  LinuxFiles files_;
  LinuxKernelObjects kernel_;
  LinuxProcesses processes_;
  emulated::EmulatedRegistry registry_;
  emulated::EmulatedServiceControl services_;
  LinuxSystemInfo systemInfo_;
  LinuxIpHelper ipHelper_;
  LinuxIcmp icmp_;
  LinuxTapDriver tap_;
  LinuxSignals signals_;
  emulated::EmulatedRas ras_;  // last: its links go before everything they use
};

}  // namespace

std::unique_ptr<PlatformBundle> makeLinuxPlatform(const LinuxPlatformOptions& options) {
  return std::make_unique<LinuxPlatformBundle>(options);
}

}  // namespace vesk::platform
