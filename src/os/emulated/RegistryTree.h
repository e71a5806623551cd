#pragma once
// The registry as a tree in memory, shared by the file-backed emulation and the test fake.
//
// Semantics kept from Windows: key and value names match without regard to case and keep the
// spelling they were created with; subkeys are listed in creation order; a key deleted while a
// handle to it is open makes that handle's writes fail with ERROR_KEY_DELETED.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace vesk::platform::emulated {

// Win32 error codes the registry operations answer with.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorKeyDeleted = 1018;

// "A\\B\\\\C\\" -> {"A", "B", "C"}: empty components are dropped.
std::vector<std::string> splitKeyPath(const std::string& path);

struct RegValue {
  enum class Type { Dword, String };
  std::string name;
  Type type = Type::String;
  std::uint32_t dword = 0;
  std::string text;
};

struct RegNode {
  std::string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegNode>> children;

  RegNode* child(std::string_view childName) const;
  RegValue* value(std::string_view valueName);
  const RegValue* value(std::string_view valueName) const;
  void setValue(const RegValue& v);  // keeps an existing value's spelling and position
  bool removeValue(std::string_view valueName);
};

class RegistryTree {
 public:
  RegistryTree();
  RegNode& root(RegRoot root);
  const RegNode& root(RegRoot root) const;
  RegNode* find(RegRoot root, const std::vector<std::string>& path);
  const RegNode* find(RegRoot root, const std::vector<std::string>& path) const;
  // Creates the missing keys along the path.
  RegNode& create(RegRoot root, const std::vector<std::string>& path);
  // Removes the key with everything below it; roots cannot be removed.
  bool remove(RegRoot root, const std::vector<std::string>& path);

  // Text form: "[HKLM\\Path\\Key]" sections in tree order, "name=dword:0000002a" and
  // "name=sz:text" lines. '%', line breaks and the characters that would end a name or a
  // section are written as %XX, so no value can add lines of its own.
  std::string serialize() const;
  static RegistryTree parse(std::string_view text);

 private:
  RegNode localMachine_;
  RegNode currentUser_;
};

// How a backend lets keys at its tree: reads and writes run under the backend's own guard
// (the emulation reloads and saves the file around them).
class TreeAccess {
 public:
  virtual ~TreeAccess() = default;
  virtual void read(const std::function<void(const RegistryTree&)>& fn) = 0;
  enum class WriteKind { CreateKey, DeleteKey, SetValue, DeleteValue };
  // fn returns a Win32 error code; the backend may answer with its own failure instead.
  virtual long write(WriteKind kind, const std::function<long(RegistryTree&)>& fn) = 0;
};

// Opens (and with create, makes) a key of the tree behind access; null when it does not exist.
std::unique_ptr<RegistryKey> openTreeKey(const std::shared_ptr<TreeAccess>& access, RegRoot root,
                                         const std::string& path, bool create, bool readOnly);
bool deleteTreeKey(TreeAccess& access, RegRoot root, const std::string& path);

}  // namespace vesk::platform::emulated
