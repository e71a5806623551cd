/*
 * Builds the Linux platform bundle, which owns one object per service, points the Platform view at
 * each and routes profile file syncs through fsyncPath. Registry, service control and dial-up are
 * emulated; service control is built on the emulated registry, dial-up on the code page and a
 * Linux dial host. The view's pointers last as long as the returned bundle.
 */
#include "platform/linux/LinuxPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/ProfileFile.h"

#include "platform/emulated/EmulatedRas.h"
#include "platform/emulated/EmulatedRegistry.h"
#include "platform/emulated/EmulatedServiceControl.h"
#include "platform/emulated/LinuxDialHost.h"
#include "platform/linux/IconvCodePage.h"
#include "platform/linux/LinuxEnvironment.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxIpHelper.h"
#include "platform/linux/LinuxIcmp.h"
#include "platform/linux/LinuxKernelObjects.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/LinuxSignals.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/LinuxTapDriver.h"

namespace vesk::platform {

namespace {

// Durable profile writes: the finished file, then its directory entry.
bool fsyncPath(const std::string& path) {
  // Opened read-only: fsync needs only a descriptor, and this opens a directory as well as a file;
  // false when the open or the sync fails.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

class LinuxPlatformBundle : public PlatformBundle {
 public:
  explicit LinuxPlatformBundle(const LinuxPlatformOptions& options)
      : env_(options.programDir),
        kernel_(options.runtimeDir),
        registry_(options.emulationDir),
        services_(registry_, options.runtimeDir),
        ras_(codePage_, std::make_unique<emulated::LinuxDialHost>()) {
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
    common::setProfileSyncFunction(&fsyncPath);
  }

 private:
  // Members are built in declaration order, not the initializer list's: codePage_ comes before
  // ras_ and registry_ before services_, which are given them; destruction runs in reverse, so
  // ras_ goes first.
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
