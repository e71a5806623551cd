#include "platform/linux/LinuxEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vesk::platform {

namespace {

std::string withTrailingSeparator(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string withoutTrailingSeparator(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

LinuxEnvironment::LinuxEnvironment(std::string programDirOverride)
    : programDirOverride_(std::move(programDirOverride)) {}

std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string LinuxEnvironment::tempDir() const {
  // The program builds every temporary path as TEMP + separator + name, so TEMP carries none.
  // An empty variable counts as unset: it would put the files into the root directory.
  for (const char* name : {"temp", "TMPDIR"}) {
    if (auto v = get(name); v && !v->empty()) return withoutTrailingSeparator(*v);
  }
  return "/tmp";
}

std::string LinuxEnvironment::programFile() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string LinuxEnvironment::programDir() const {
  if (!programDirOverride_.empty()) return withTrailingSeparator(programDirOverride_);
  const std::string file = programFile();
  if (file.empty()) return withTrailingSeparator(workingDir());
  return withTrailingSeparator(std::filesystem::path(file).parent_path().string());
}

std::string LinuxEnvironment::workingDir() const {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

std::string LinuxEnvironment::stateHome() const {
  // A relative value is to be ignored (XDG base directories): it would depend on where we run.
  if (auto xdg = get("XDG_STATE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return withoutTrailingSeparator(*xdg);
  std::string home = get("HOME").value_or(std::string());
  if (home.empty() || home.front() != '/') {
    const passwd* pw = ::getpwuid(::geteuid());
    home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  }
  if (home.empty() || home.front() != '/') return {};
  return withoutTrailingSeparator(home) + "/.local/state";
}

}  // namespace vesk::platform
