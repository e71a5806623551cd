/*
 * Answers system questions straight from the Linux kernel: uname's machine name mapped to an
 * architecture code, the effective user id, the effective capability set, and procfs's boot id.
 * Each call asks the kernel afresh and keeps no state.
 */
#include "os/linux/LinuxSystemInfo.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vesk::platform {

std::uint16_t architectureFromMachine(const std::string& machine) {
  if (machine == "x86_64") return 9;
  if (machine == "aarch64" || machine == "arm64") return 12;
  if (machine == "ia64") return 6;
  // Matches any four-byte name of the form i?86, such as "i386" or "i686"; "i86" fails the length
  // test and falls through to unknown.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return 0;
  // Reached only after "arm64" has already matched above, so other names beginning with arm, such
  // as "armv7l", land here.
  if (machine.rfind("arm", 0) == 0) return 5;
  return 0xFFFF;
}

std::uint16_t LinuxSystemInfo::nativeArchitecture() const {
  struct utsname u {};
  // A failed uname gives the same unknown value as an unrecognised machine name.
  if (::uname(&u) != 0) return 0xFFFF;
  return architectureFromMachine(u.machine);
}

bool LinuxSystemInfo::elevated() const {
  return ::geteuid() == 0;
}

bool LinuxSystemInfo::canAdministerNetwork() const {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;  // unknown: treated as not allowed
  // Capabilities are spread over 32-bit words: CAP_NET_ADMIN is 12, so this tests bit 12 of word 0
  // of the effective set.
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

std::string LinuxSystemInfo::bootId() const {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (!std::getline(in, id)) return {};  // no procfs: the boot cannot be told
  return id;
}

}  // namespace vesk::platform
