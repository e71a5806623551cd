#pragma once
// The real Linux backends, plus the emulations of the services Linux does not have
// (registry, service control manager, dial-up service).
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace vesk::platform {

struct LinuxPlatformOptions {
  // Overrides the program directory (--program-dir); empty: the running program's own.
  std::string programDir;
  // Where the emulated registry file lives; empty: $XDG_CONFIG_HOME/vesk (or ~/.config/vesk).
  std::string emulationDir;
  // Runtime directory for lock files; empty: $XDG_RUNTIME_DIR, else /tmp/vesk-<uid>.
  std::string runtimeDir;
};

std::unique_ptr<PlatformBundle> makeLinuxPlatform(const LinuxPlatformOptions& options = {});

}  // namespace vesk::platform
