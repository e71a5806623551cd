#pragma once
// Where the Linux backends keep their files.
#include <string>

namespace vesk::platform {

// Per-boot directory for lock files and run state: the option, else $XDG_RUNTIME_DIR, else
// /tmp/vesk-<uid> (created 0700, refused when someone else owns it). Empty when unusable.
std::string resolveRuntimeDir(const std::string& option);

// Directory of the emulated registry: the option, else $XDG_CONFIG_HOME/vesk, else
// ~/.config/vesk. Created when missing; returned even when that fails (writes then fail).
std::string resolveEmulationDir(const std::string& option);

}  // namespace vesk::platform
