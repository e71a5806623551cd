/*
 * Keeps an emulated registry in registry.ini inside the emulation directory, shared between
 * processes through a lock file. FileTreeAccess holds the parsed tree with a stamp of the file.
 * Each read and write first reloads the tree when the stamp has changed, and each write runs under
 * both an in-process mutex and the exclusive file lock, then saves the whole tree back. Without a
 * file, the tree starts as an initial machine: one Tcpip interface key per non-loopback network
 * interface, named by a GUID derived from its name, and one key per initial service.
 * EmulatedRegistry passes this access to the shared tree key functions.
 */
#include "os/emulated/EmulatedRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "os/emulated/EmulatedServiceControl.h"
#include "os/emulated/FileStore.h"
#include "os/emulated/RegistryTree.h"
#include "os/linux/LinuxPaths.h"
#include "os/linux/PlatformLog.h"

namespace vesk::platform::emulated {

namespace {

// FNV-1a, then a final mix so that similar names ("ifb0", "ifb1") give unlike GUIDs.
std::uint64_t hashName(std::string_view s, std::uint64_t hash) {
  // The FNV-1a step: xor in each byte, then multiply by the 64-bit FNV prime.
  for (char c : s) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // The shifts and multiplies spread each input bit over the whole value, so names differing in
  // one character give unrelated hashes.
  hash ^= hash >> 30;
  hash *= 0xBF58476D1CE4E5B9ULL;
  hash ^= hash >> 27;
  hash *= 0x94D049BB133111EBULL;
  return hash ^ (hash >> 31);
}

// Non-loopback interfaces of this machine, by name.
std::vector<std::string> networkInterfaces() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload a missing or unreadable directory gives no entries rather than
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    const std::string name = entry.path().filename().string();
    unsigned long flags = 0;
    // The flags file holds hex text; a missing or unreadable file leaves flags at 0, so that
    // interface is listed.
    if (auto text = readWholeFile(entry.path().string() + "/flags"))
      flags = std::strtoul(text->c_str(), nullptr, 16);
    constexpr unsigned long kLoopback = 0x8;  // IFF_LOOPBACK
    if ((flags & kLoopback) == 0) names.push_back(name);
  }
  // Sorted so that the initial keys come out in the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

RegistryTree initialTree() {
  RegistryTree tree;
  const std::string interfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
  tree.create(RegRoot::LocalMachine, splitKeyPath(interfaces));
  // Each interface's key is named by adapterGuidFor, so the same interface gets the same key on
  // every start.
  for (const auto& name : networkInterfaces())
    tree.create(RegRoot::LocalMachine, splitKeyPath(interfaces + "\\" + adapterGuidFor(name)));
  for (const auto& service : initialServiceNames()) {
    RegNode& node =
        tree.create(RegRoot::LocalMachine, splitKeyPath(std::string(kServicesKey) + "\\" + service));
    RegValue start;
    start.name = "Start";
    start.type = RegValue::Type::Dword;
    start.dword = 3;
    node.setValue(start);
    // Copied from start, so Type is also a DWORD value; only its name and number change.
    RegValue type = start;
    type.name = "Type";
    type.dword = 0x20;
    node.setValue(type);
  }
  return tree;
}

}  // namespace

// The tree of registry.ini, kept in step with the file.
class FileTreeAccess : public TreeAccess {
 public:
  // An existing file is loaded at once; otherwise the lock decides which process writes the
  // initial file.
  explicit FileTreeAccess(std::string dir)
      : filePath_(dir + "/registry.ini"), lockPath_(dir + "/registry.lock") {
    std::lock_guard guard(mutex_);
    if (stampOf(filePath_).exists) {
      refresh(true);
      return;
    }
    ExclusiveFileLock lock(lockPath_);
    // Under the lock this either reads a file another process created meanwhile or builds the
    // initial tree.
    refresh(true);  // builds the initial tree when the file is still missing
    // Saved only when the lock was taken and the file is still missing; without the lock the
    // initial tree stays in memory only.
    if (lock.locked() && !stamp_.exists) save();
  }

  void read(const std::function<void(const RegistryTree&)>& fn) override {
    std::lock_guard guard(mutex_);
    // Reloads only when the file's stamp differs from the one last seen, so repeated reads do not
    // parse the file again.
    refresh();
    fn(tree_);
  }

  long write(WriteKind, const std::function<long(RegistryTree&)>& fn) override {
    std::lock_guard guard(mutex_);
    // The mutex is taken before the file lock, so threads of this process queue on the mutex and
    // only one at a time waits for other processes.
    ExclusiveFileLock lock(lockPath_);
    if (!lock.locked()) return win32ErrorFromErrno(lock.error());
    // Reloading under the file lock makes fn change the latest tree, so changes made by another
    // process are not overwritten.
    refresh();
    const long rc = fn(tree_);
    // A failing fn returns its code without saving.
    if (rc != kErrorSuccess) return rc;
    return save();
  }

 private:
  long save() {
    // The whole tree is serialized and the file replaced in one call; the stamp is taken again
    // afterwards so this process's own write does not count as a change.
    const int err = replaceFile(filePath_, tree_.serialize());
    if (err != 0) {
      platformLog("emulated registry " + filePath_ + " not saved: errno " + std::to_string(err));
      // Forcing the reload replaces the tree with what the file holds, or the initial tree if the
      // file is gone.
      refresh(true);  // what is in memory is not what is on disk: back to the file
      return win32ErrorFromErrno(err);
    }
    stamp_ = stampOf(filePath_);
    return kErrorSuccess;
  }

  void refresh(bool force = false) {
    const FileStamp now = stampOf(filePath_);
    // A forced refresh reloads even with an unchanged stamp.
    if (now == stamp_ && !force) return;
    if (!now.exists) {
      tree_ = initialTree();  // no file: the machine as it starts out
      stamp_ = now;
      return;
    }
    auto text = readWholeFile(filePath_);
    // The stamp is left as it was, so the next refresh tries the file again.
    if (!text) return;  // unreadable right now: keep what we have and look again next time
    tree_ = RegistryTree::parse(*text);
    stamp_ = now;
  }

  std::string filePath_;
  std::string lockPath_;
  std::mutex mutex_;
  RegistryTree tree_;
  FileStamp stamp_;
};

EmulatedRegistry::EmulatedRegistry(const std::string& dir) {
  // The file path and the access both use the resolved directory, so they name the same file.
  const std::string resolved = resolveEmulationDir(dir);
  filePath_ = resolved + "/registry.ini";
  access_ = std::make_shared<FileTreeAccess>(resolved);
}

EmulatedRegistry::~EmulatedRegistry() = default;

std::unique_ptr<RegistryKey> EmulatedRegistry::openKey(RegRoot root, const std::string& path, bool create,
                                                       bool readOnly) {
  return openTreeKey(access_, root, path, create, readOnly);
}

bool EmulatedRegistry::deleteKey(RegRoot root, const std::string& path) {
  return deleteTreeKey(*access_, root, path);
}

// The first hash seeds the second, and the prefix makes the two inputs differ, so b does not
// repeat a. The upper 32 bits of a fill the first group, then two 16-bit pieces of a, the top 16
// bits of b and its low 48 bits the last group: 38 characters in all, inside the 40-byte buffer.
std::string adapterGuidFor(const std::string& interfaceName) {
  const std::uint64_t a = hashName(interfaceName, 14695981039346656037ULL);
  const std::uint64_t b = hashName("vesk:" + interfaceName, a);
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace vesk::platform::emulated
