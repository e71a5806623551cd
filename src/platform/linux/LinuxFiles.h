#pragma once
#include "platform/Files.h"

namespace vesk::platform {

// Private directory: mkdir 0700 + lstat checks. Installs: an openat walk with O_NOFOLLOW per
// component, an O_EXCL staging file in the target's directory, fsync, renameat.
class LinuxFiles : public Files {
 public:
  PrivateDir preparePrivateDir(const std::string& parent, const std::string& base) override;
  PrivateDir prepareUserDir(const std::string& parent, const std::string& name) override;
  std::unique_ptr<StagedFile> stageBeneath(const std::string& root, const std::string& relative,
                                           const std::string& source, const InstallOptions& options,
                                           std::string& error) override;
};

}  // namespace vesk::platform
