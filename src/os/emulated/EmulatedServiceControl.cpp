/*
 * Answers service queries from the emulated registry and a shared state file. A name is a service
 * only when its key under kServicesKey holds a DWORD "Start", and the start type is that value.
 * The running set is a list of lowercased names in the runtime directory. start() rewrites it
 * whole under a lock file, and queryState() reads it without the lock.
 */
#include "os/emulated/EmulatedServiceControl.h"

#include "common/Text.h"
#include "os/emulated/FileStore.h"
#include "os/linux/LinuxPaths.h"
#include "os/linux/PlatformLog.h"

namespace vesk::platform::emulated {

namespace {

// A service name is one key name: no path, no line break (the state file is one name a line).
bool validName(const std::string& name) {
  // Rejecting '\' and '/' keeps a name like "a\b" from reaching a nested key, and CR or LF would
  // split one name over two lines of the state file.
  return !name.empty() && name.find_first_of("\\/\r\n") == std::string::npos;
}

}  // namespace

const std::vector<std::string>& initialServiceNames() {
  static const std::vector<std::string> names = {"eventlog", "SstpSvc", "nsi",         "Netman",
                                                 "rasman",   "tapisrv", "PolicyAgent", "Dhcp"};
  return names;
}

EmulatedServiceControl::EmulatedServiceControl(Registry& registry, std::string runtimeDir)
    : registry_(registry), runtimeDirOption_(std::move(runtimeDir)) {}

std::unique_ptr<RegistryKey> EmulatedServiceControl::serviceKey(const std::string& name, bool readOnly) {
  if (!validName(name)) return nullptr;
  auto key =
      registry_.openKey(RegRoot::LocalMachine, std::string(kServicesKey) + "\\" + name, false, readOnly);
  // A "Start" stored as a string also reads as nullopt here, so that key is not a service either.
  if (!key || !key->readDword("Start")) return nullptr;  // a key without "Start" is no service
  return key;
}

bool EmulatedServiceControl::serviceExists(const std::string& name) {
  return serviceKey(name, true) != nullptr;
}

bool EmulatedServiceControl::changeStartType(const std::string& name, ServiceStartType type) {
  auto key = serviceKey(name, false);
  return key && key->writeDword("Start", static_cast<std::uint32_t>(type)) == 0;
}

std::string EmulatedServiceControl::stateFile() const {
  const std::string dir = resolveRuntimeDir(runtimeDirOption_);
  // When the runtime directory cannot be resolved the path is empty, which running() treats as no
  // service running and start() as a failure.
  return dir.empty() ? std::string() : dir + "/vesk-services.running";
}

std::set<std::string> EmulatedServiceControl::running() const {
  std::set<std::string> names;
  const std::string path = stateFile();
  if (path.empty()) return names;
  const std::string text = readWholeFile(path).value_or(std::string());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // Empty lines are skipped and a last line without '\n' still counts, so "dhcp\n\nnsi" gives
    // {dhcp, nsi}.
    if (end > pos) names.insert(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

bool EmulatedServiceControl::start(const std::string& name) {
  auto key = serviceKey(name, true);
  if (!key) return false;
  if (key->readDword("Start") == static_cast<std::uint32_t>(ServiceStartType::Disabled))
    return false;  // ERROR_SERVICE_DISABLED
  const std::string path = stateFile();
  if (path.empty()) return false;
  ExclusiveFileLock lock(path + ".lock");
  if (!lock.locked()) return false;
  // Read inside the lock, so two processes starting services at once cannot each write a set that
  // lacks the other's name.
  std::set<std::string> names = running();
  // Stored lowercased, so "Dhcp" and "DHCP" are one entry; queryState() lowercases the same way.
  if (!names.insert(common::lowerAscii(name)).second) return false;  // ERROR_SERVICE_ALREADY_RUNNING
  std::string text;
  for (const auto& n : names) text += n + "\n";
  if (replaceFile(path, text) != 0) return false;
  platformLog("emulated service started: " + name);
  return true;
}

std::optional<ServiceState> EmulatedServiceControl::queryState(const std::string& name) {
  if (!serviceExists(name)) return std::nullopt;
  return running().count(common::lowerAscii(name)) != 0 ? ServiceState::Running : ServiceState::Stopped;
}

}  // namespace vesk::platform::emulated
