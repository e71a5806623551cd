#pragma once
#include <cstdint>
#include <string>

namespace vesk::platform {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // IsWow64Process for the current process; false when the query is unavailable.
  virtual bool isWow64Process() const = 0;
  // GetNativeSystemInfo's processor architecture (9 AMD64, 6 IA64, 0 x86, 12 ARM64).
  virtual std::uint16_t nativeArchitecture() const = 0;
  // True when the process runs with the rights to change routes, devices and services.
  virtual bool elevated() const = 0;
  // True when the process may change routes and network devices and bring up tunnels (on Linux:
  // CAP_NET_ADMIN in its effective set, which root has). Connecting needs it.
  virtual bool canAdministerNetwork() const = 0;
  // Names the running boot of the machine: what a process left in the system (routes, a
  // process id) means nothing under another one. Empty when it cannot be told.
  virtual std::string bootId() const { return {}; }
};

}  // namespace vesk::platform
