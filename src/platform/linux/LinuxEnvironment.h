/*
 * Linux environment service: variables through getenv, and the temporary, program, working and
 * per-user state directories; programDir answers with a trailing separator, tempDir and stateHome
 * without one.
 */
#pragma once
#include "platform/Environment.h"

namespace vesk::platform {

class LinuxEnvironment : public Environment {
 public:
  // programDirOverride: empty for the running program's own directory.
  explicit LinuxEnvironment(std::string programDirOverride = {});
  std::optional<std::string> get(const std::string& name) const override;
  std::string tempDir() const override;
  std::string programDir() const override;
  std::string programFile() const override;
  std::string workingDir() const override;
  std::string stateHome() const override;

 private:
  std::string programDirOverride_;
};

}  // namespace vesk::platform
