#pragma once
// The system registry. Linux has none: the emulated backend keeps one in a file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

enum class RegRoot { LocalMachine, CurrentUser };

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Each returns the Win32 error code (0 = success) where the caller may care.
  virtual std::optional<std::uint32_t> readDword(const std::string& name) const = 0;
  virtual std::optional<std::string> readString(const std::string& name) const = 0;
  virtual bool valueExists(const std::string& name) const = 0;
  virtual long writeDword(const std::string& name, std::uint32_t value) = 0;
  virtual long writeString(const std::string& name, const std::string& value) = 0;
  virtual long deleteValue(const std::string& name) = 0;
  virtual std::vector<std::string> subkeyNames() const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Key paths use "\" as separator and match without regard to case.
  // Null when the key does not exist (or cannot be created with create = true).
  virtual std::unique_ptr<RegistryKey> openKey(RegRoot root, const std::string& path, bool create,
                                               bool readOnly = false) = 0;
  virtual bool deleteKey(RegRoot root, const std::string& path) = 0;
  // True for a backend that emulates the service (shown to the user as such).
  virtual bool emulated() const = 0;
};

}  // namespace vesk::platform
