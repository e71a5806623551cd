/*
 * Finds the directories for lock files and for the emulated registry: the given option first, then
 * the XDG variables, then fallbacks. Each directory is created when missing.
 */
#include "os/linux/LinuxPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "os/linux/LinuxFiles.h"
#include "os/linux/PlatformLog.h"

namespace vesk::platform {

namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// Errors are swallowed; true only when dir is a directory afterwards, including one that already
// existed.
bool ensureDirectories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

std::string resolveRuntimeDir(const std::string& option) {
  // An option that cannot be made a directory gives empty, without trying the other choices.
  if (!option.empty()) return ensureDirectories(option) ? option : std::string();
  std::string xdg = envOrEmpty("XDG_RUNTIME_DIR");
  if (!xdg.empty() && ensureDirectories(xdg)) return xdg;

  // /tmp is shared by every user: a directory of that name that is not ours (or a symlink)
  // could be used to steal or block our lock files.
  PrivateDir dir = LinuxFiles().preparePrivateDir("/tmp", "vesk");
  if (!dir.ok()) {
    platformLog("runtime dir " + dir.path + " is not a private directory of this user");
    return {};
  }
  return dir.path;
}

std::string resolveEmulationDir(const std::string& option) {
  std::string dir = option;
  if (dir.empty()) {
    std::string config = envOrEmpty("XDG_CONFIG_HOME");
    if (config.empty()) {
      std::string home = envOrEmpty("HOME");
      if (home.empty()) {
        // With HOME unset, the passwd entry of the effective user is read; if that fails too, home
        // stays empty and config becomes "/.config".
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr)
          home = pw->pw_dir;
      }
      config = home + "/.config";
    }
    dir = config + "/vesk";
  }
  if (!ensureDirectories(dir)) platformLog("emulation dir " + dir + " cannot be created");
  return dir;
}

}  // namespace vesk::platform
