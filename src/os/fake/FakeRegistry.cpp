/*
 * Keeps a fake registry's keys in an in-memory tree behind a shared access object, which
 * openTreeKey and deleteTreeKey use for all reads and writes. The access object points back to its
 * registry only while that registry exists. On the way to the tree, it counts value sets and,
 * while failWrites is set, refuses value sets and deletes with access denied.
 */
#include "os/emulated/RegistryTree.h"
#include "os/fake/FakePlatform.h"

namespace vesk::platform::fake {

namespace {

using emulated::RegistryTree;
using emulated::TreeAccess;

class FakeTreeAccess : public TreeAccess {
 public:
  void read(const std::function<void(const RegistryTree&)>& fn) override { fn(tree); }
  long write(WriteKind kind, const std::function<long(RegistryTree&)>& fn) override {
    const bool valueWrite = kind == WriteKind::SetValue || kind == WriteKind::DeleteValue;
    // Counting comes before the failure check, so a set refused under failWrites still raises
    // writeCount.
    if (kind == WriteKind::SetValue && owner != nullptr) ++owner->writeCount;
    if (valueWrite && owner != nullptr && owner->failWrites) return emulated::kErrorAccessDenied;
    return fn(tree);
  }
  RegistryTree tree;
  FakeRegistry* owner = nullptr;  // cleared when the registry goes before its keys
};

}  // namespace

struct FakeRegistry::Tree {
  std::shared_ptr<FakeTreeAccess> access = std::make_shared<FakeTreeAccess>();
};

FakeRegistry::FakeRegistry() : tree(std::make_unique<Tree>()) {
  tree->access->owner = this;
}

FakeRegistry::~FakeRegistry() {
  tree->access->owner = nullptr;
}

std::unique_ptr<RegistryKey> FakeRegistry::openKey(RegRoot root, const std::string& path, bool create,
                                                   bool readOnly) {
  return emulated::openTreeKey(tree->access, root, path, create, readOnly);
}

bool FakeRegistry::deleteKey(RegRoot root, const std::string& path) {
  return emulated::deleteTreeKey(*tree->access, root, path);
}

}  // namespace vesk::platform::fake
