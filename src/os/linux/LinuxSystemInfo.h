#pragma once
#include <string>

#include "platform/SystemInfo.h"

namespace vesk::platform {

class LinuxSystemInfo : public SystemInfo {
 public:
  // A Linux process runs with the machine's own word size here, so never "WOW64".
  bool isWow64Process() const override { return false; }
  std::uint16_t nativeArchitecture() const override;
  bool elevated() const override;
  bool canAdministerNetwork() const override;
  // /proc/sys/kernel/random/boot_id.
  std::string bootId() const override;
};

// uname's machine name -> GetNativeSystemInfo's processor architecture (0xFFFF unknown).
std::uint16_t architectureFromMachine(const std::string& machine);

}  // namespace vesk::platform
