/*
 * Answers remote-access library calls on Linux by reading phonebook files and running one DialLink
 * per dial. The library is played by one fixed handle with a reference count, and function lookups
 * succeed only while it is loaded and only for six exported names. dial reads the entry, builds a
 * DialTarget from it and the call's parameters, and stores the link with a Delivery under a new
 * handle. Progress reaches the caller's window through that Delivery until hangUp or destruction
 * marks it not live. Status, projection and interface queries read the link's Status, and text
 * crossing the interface is converted between the code page and UTF-8.
 */
#include "os/emulated/EmulatedRas.h"

#include <filesystem>
#include <fstream>

#include "common/ProfileFile.h"
#include "common/Text.h"
#include "os/emulated/RasErrors.h"

namespace vesk::platform::emulated {

namespace {

// False for an empty path, a missing path, a directory or anything else that is not a regular
// file; opening it then catches a file that exists but cannot be read.
bool readableFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

// A missing tunnel gets the generic name, so the status still reports a device for a dial that
// will fail.
std::string deviceNameFor(const std::optional<dialwire::Tunnel>& tunnel) {
  if (tunnel == dialwire::Tunnel::L2tp) return "WAN Miniport (L2TP) (emulated)";
  if (tunnel == dialwire::Tunnel::Pptp) return "WAN Miniport (PPTP) (emulated)";
  return "WAN Miniport (emulated)";
}

// What loadLibrary hands out for the service's library.
constexpr LibraryHandle kLibraryHandle = 0x7E500000;

}  // namespace

// Every strategy past 4, and every negative one, maps to no tunnel.
std::optional<dialwire::Tunnel> tunnelForStrategy(std::int64_t strategy) {
  switch (strategy) {
    case 0:  // automatic: the first type this service offers
    case 1:  // PPTP only
    case 2:  // PPTP first
      return dialwire::Tunnel::Pptp;
    case 3:  // L2TP only
    case 4:  // L2TP first
      return dialwire::Tunnel::L2tp;
    default:
      return std::nullopt;
  }
}

// The first section whose name matches without regard to case is taken, so of two sections
// differing only in case the earlier one wins.
std::uint32_t readPhonebookEntry(const std::string& path, const std::string& entryName,
                                 const CodePage& codePage, PhonebookEntry& entry) {
  if (!readableFile(path)) return rascode::kCannotOpenPhonebook;
  common::ProfileFile file(path, codePage);
  std::optional<std::string> section;
  for (const auto& name : file.sectionNames()) {
    if (common::equalsNoCase(name, entryName)) {
      section = name;
      break;
    }
  }
  // An empty entry name fails even when the file has a section with an empty name.
  if (!section || entryName.empty()) return rascode::kCannotFindEntry;
  // An entry without VpnStrategy reads as 0, automatic, and so dials PPTP.
  entry.vpnStrategy = file.readInteger(*section, "VpnStrategy", 0);
  entry.tunnel = tunnelForStrategy(entry.vpnStrategy);
  entry.phoneNumber = file.readString(*section, "PhoneNumber", "");
  // Any nonzero value counts as set, e.g. 2 as well as 1.
  entry.remoteDefaultGateway = file.readInteger(*section, "IpPrioritizeRemote", 0) != 0;
  return 0;
}

EmulatedRas::EmulatedRas(const CodePage& codePage, std::unique_ptr<DialHost> host, EmulatedRasOptions options)
    : codePage_(codePage), host_(std::move(host)), options_(std::move(options)) {}

// The map is swapped out under mu_ so that joining the link threads below happens without holding
// it.
EmulatedRas::~EmulatedRas() {
  std::map<RasConnHandle, std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(connections_);
  }
  for (auto& [handle, c] : all) {
    // Marking each delivery not live under its own lock waits out a post in progress, so no link
    // posts while or after it is torn down.
    std::lock_guard lock(c->delivery->mu);
    c->delivery->live = false;
  }
  // Destroying the links hangs them up and joins their threads.
}

bool emulatedRasFunction(const std::string& name) {
  static const char* const kFunctions[] = {
      "RasDialA",       "RasHangUpA", "RasGetConnectStatusA", "RasGetErrorStringA", "RasGetProjectionInfoA",
      "RasEnumEntriesA"};
  // Case matters here, unlike for the library name: "rasdiala" is not found.
  for (const char* f : kFunctions)
    if (name == f) return true;  // exported names match exactly, as GetProcAddress matches them
  return false;
}

// Both "RASAPI32.DLL" and "RASAPI32" load, in any case; each load adds one reference that
// freeLibrary takes back.
LibraryHandle EmulatedRas::loadLibrary(const std::string& name) {
  const std::string library = kRasLibrary;  // "RASAPI32.DLL"
  if (!common::equalsNoCase(name, library) &&
      !common::equalsNoCase(name, library.substr(0, library.size() - 4)))
    return 0;
  std::lock_guard lock(mu_);
  ++libraryRefs_;
  return kLibraryHandle;
}

bool EmulatedRas::hasFunction(LibraryHandle library, const std::string& function) {
  {
    std::lock_guard lock(mu_);
    // A handle counts only while at least one load is outstanding; after the last freeLibrary
    // every lookup fails.
    if (library != kLibraryHandle || libraryRefs_ == 0) return false;
  }
  return emulatedRasFunction(function);
}

void EmulatedRas::freeLibrary(LibraryHandle library) {
  std::lock_guard lock(mu_);
  // Freeing what is not loaded changes nothing, as with FreeLibrary of a stale handle.
  if (library == kLibraryHandle && libraryRefs_ > 0) --libraryRefs_;
}

int EmulatedRas::libraryReferences() const {
  std::lock_guard lock(mu_);
  return libraryRefs_;
}

// An empty name gives the configured default path as it stands, already UTF-8, which may itself be
// empty; any other name is converted from the code page.
std::string EmulatedRas::phonebookPath(const std::string& phonebook) const {
  if (phonebook.empty()) return options_.defaultPhonebook;
  return codePage_.fromAnsi(phonebook);
}

// The returned shared_ptr keeps the connection alive for the caller even if hangUp removes it from
// the map meanwhile.
std::shared_ptr<EmulatedRas::Connection> EmulatedRas::find(RasConnHandle handle) const {
  std::lock_guard lock(mu_);
  auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : it->second;
}

std::uint32_t EmulatedRas::dial(const std::string& phonebook, const RasDialParams& params,
                                std::weak_ptr<MessageWindow> window, RasConnHandle& handle) {
  // The notifier window must exist when the dial starts; one that goes later just takes nothing.
  if (window.expired()) return rascode::kInvalidParameter;
  // Every phonebook failure is returned before any limit is checked or any link is made.
  PhonebookEntry entry;
  if (auto e = readPhonebookEntry(phonebookPath(phonebook), codePage_.fromAnsi(params.entryName), codePage_,
                                  entry))
    return e;
  {
    std::lock_guard lock(mu_);
    // The limit counts every held handle, including failed dials not yet hung up, so callers must
    // hang up failed dials to free a place.
    if (connections_.size() >= options_.maxConnections) return rascode::kPortNotAvailable;
  }

  DialTarget target;
  target.tunnel = entry.tunnel;
  // The number of the call overrides the entry's own.
  target.address = params.phoneNumber.empty() ? entry.phoneNumber : codePage_.fromAnsi(params.phoneNumber);
  // Only L2TP gets the L2TP port; a missing tunnel takes the PPTP port, and the link then fails
  // the dial itself.
  target.port = entry.tunnel == dialwire::Tunnel::L2tp ? options_.l2tpPort : options_.pptpPort;
  target.user = codePage_.fromAnsi(params.userName);
  target.password = codePage_.fromAnsi(params.password);
  target.defaultRoute = entry.remoteDefaultGateway;
  target.description = "VESK dial-up link (emulated, " +
                       std::string(entry.tunnel == dialwire::Tunnel::L2tp ? "L2TP" : "PPTP") + ")";

  // The Delivery lives in its own shared_ptr so that the link's callback can hold it without
  // holding the Connection.
  auto connection = std::make_shared<Connection>();
  connection->delivery = std::make_shared<Delivery>();
  connection->delivery->window = std::move(window);
  connection->delivery->message = rasDialEventMessage();
  connection->deviceName = deviceNameFor(entry.tunnel);
  // The link's thread hands each state to the UI thread the one way a service has: a message
  // posted to the caller's window, which runs it inside the caller's message pump.
  auto progress = [delivery = connection->delivery](std::uint32_t state, std::uint32_t error) {
    // Posting under the delivery's lock is what lets hangUp and the destructor rely on no post
    // after they clear live.
    std::lock_guard lock(delivery->mu);
    if (!delivery->live) return;
    if (auto w = delivery->window.lock()) {
      // A destroyed window takes nothing, as with PostMessage.
      (void)w->postMessage(delivery->message, state, static_cast<std::intptr_t>(error));
    }
  };
  // Held from creating the link to storing it, so the new handle and the map entry appear
  // together.
  std::lock_guard lock(mu_);
  try {
    connection->link = std::make_unique<DialLink>(*host_, std::move(target), options_.timing, progress);
  } catch (const std::exception&) {
    // Construction failing leaves no handle and no map entry.
    return rascode::kPortNotAvailable;  // no descriptor or thread left: the port cannot be opened
  }
  // Handles count up from 0x5000 and are never reused within one EmulatedRas.
  handle = nextHandle_++;
  connections_[handle] = connection;
  return 0;
}

// The entry leaves the map first, so any later call with this handle answers invalid handle while
// the link is still being torn down.
std::uint32_t EmulatedRas::hangUp(RasConnHandle handle) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mu_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return rascode::kInvalidHandle;
    connection = std::move(it->second);
    connections_.erase(it);
  }
  {
    // Cleared before the link is destroyed, so progress from its last states is not posted; the
    // link is then destroyed outside mu_ so other calls are not held up while its thread is
    // joined.
    std::lock_guard lock(connection->delivery->mu);
    connection->delivery->live = false;
  }
  // Joins the link's thread: the interface and its routes are gone when this returns.
  connection->link.reset();
  return 0;
}

// The state and error come from the link's latest Status; the device name is the fixed one chosen
// at dial time, not the interface name.
std::uint32_t EmulatedRas::getConnectStatus(RasConnHandle handle, RasConnStatus& status) {
  auto connection = find(handle);
  if (!connection) return rascode::kInvalidHandle;
  const auto s = connection->link->status();
  status.state = s.state;
  status.error = s.error;
  status.deviceType = "vpn";
  status.deviceName = codePage_.toAnsi(connection->deviceName);
  return 0;
}

std::uint32_t EmulatedRas::getErrorString(std::uint32_t code, std::string& text) {
  auto t = rasErrorText(code);
  if (!t) return rascode::kInvalidParameter;
  text = codePage_.toAnsi(*t);
  return 0;
}

std::uint32_t EmulatedRas::getProjectionIp(RasConnHandle handle, std::string& clientIp,
                                           std::string& serverIp) {
  auto connection = find(handle);
  if (!connection) return rascode::kInvalidHandle;
  const auto s = connection->link->status();
  // A dropped connection answers no connection before the projection checks below.
  if (s.state == rasstate::kDisconnected) return rascode::kNoConnection;
  // Addresses count only once the link has a client address and no error, so a dial still in
  // progress or failed answers not complete.
  if (s.clientIp.empty() || s.error != 0) return rascode::kProjectionNotComplete;
  clientIp = s.clientIp;
  serverIp = s.serverIp;
  return 0;
}

// The names are cleared first, so every failure leaves the vector empty.
std::uint32_t EmulatedRas::enumEntries(const std::string& phonebook, std::size_t maxEntries,
                                       std::vector<std::string>& names) {
  const std::string path = phonebookPath(phonebook);
  names.clear();
  if (path.empty()) return 0;  // no default phonebook: no entries
  if (!readableFile(path)) return rascode::kCannotOpenPhonebook;
  common::ProfileFile file(path, codePage_);
  const auto sections = file.sectionNames();
  // Too small a limit returns an error rather than a partial list: three sections with maxEntries
  // 2 gives no names.
  if (sections.size() > maxEntries) return rascode::kBufferTooSmall;
  for (const auto& name : sections) names.push_back(codePage_.toAnsi(name));
  return 0;
}

// An unknown code gives an empty string, not an error.
std::string EmulatedRas::systemErrorMessage(std::uint32_t code) {
  auto text = systemErrorText(code);
  return text ? codePage_.toAnsi(*text) : std::string();
}

std::string EmulatedRas::interfaceName(RasConnHandle handle) const {
  auto connection = find(handle);
  return connection ? connection->link->status().device : std::string();
}

}  // namespace vesk::platform::emulated
