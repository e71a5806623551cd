#pragma once
// EMULATION. Linux has no registry: this backend keeps one in a text file,
// <emulation dir>/registry.ini, so that the keys the program reads and writes behave as on
// Windows and persist between runs. It is not the system's configuration; changing a value here
// changes nothing in the network stack. Shown to the user as emulated (emulated() is true).
//
// Every write loads the file, changes it and saves it under an exclusive lock, replacing the
// file atomically; reads reload it when it changed, so processes sharing the directory see one
// registry. A directory without the file starts as a fresh Windows machine would look to the
// program: an interface key per network interface of this machine under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces, and the service keys the
// emulated service control manager serves.
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace vesk::platform::emulated {

class FileTreeAccess;

class EmulatedRegistry : public Registry {
 public:
  // dir: where registry.ini lives; empty: $XDG_CONFIG_HOME/vesk or ~/.config/vesk.
  explicit EmulatedRegistry(const std::string& dir = {});
  ~EmulatedRegistry() override;
  std::unique_ptr<RegistryKey> openKey(RegRoot root, const std::string& path, bool create,
                                       bool readOnly = false) override;
  bool deleteKey(RegRoot root, const std::string& path) override;
  bool emulated() const override { return true; }
  const std::string& filePath() const { return filePath_; }

 private:
  std::string filePath_;
  std::shared_ptr<FileTreeAccess> access_;
};

// The adapter name ("{GUID}") that stands for a Linux network interface: derived from the
// interface name alone, so every backend and every run agree on it.
std::string adapterGuidFor(const std::string& interfaceName);

}  // namespace vesk::platform::emulated
