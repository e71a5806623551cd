#pragma once
// Process environment: variables, the temporary directory and the program directory.
#include <optional>
#include <string>

namespace vesk::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // Value of an environment variable; nullopt when unset.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // TEMP: the variable "temp"; when unset, TMPDIR, then "/tmp" (on Windows the variable alone).
  virtual std::string tempDir() const = 0;
  // Directory of the running program file, with its trailing separator.
  virtual std::string programDir() const = 0;
  // Full path of the running program file.
  virtual std::string programFile() const = 0;
  // Current working directory.
  virtual std::string workingDir() const = 0;
  // Where this user's programs keep what must outlive a run but is no configuration (on Linux
  // $XDG_STATE_HOME when absolute, else ~/.local/state; on Windows the local application data
  // folder). Empty when it cannot be told: nothing is then kept.
  virtual std::string stateHome() const { return {}; }
};

// Joins a directory and a name with exactly one separator ("TEMP" + "\" + name on Windows).
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace vesk::platform
