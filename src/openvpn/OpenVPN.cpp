#include "openvpn/OpenVPN.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/Text.h"
#include "net/AdapterInfo.h"
#include "net/Netproc.h"
#include "ui/ProcessWait.h"

namespace vesk::openvpn {

namespace {

namespace fs = std::filesystem;

// The log is read whole while a connection is being made; should it ever grow past this, its
// end is what counts (a refused login is the last thing the client writes).
constexpr std::uintmax_t kLogReadLimit = 1 << 20;

bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::status(p, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & exec) != fs::perms::none;
}

// The whole log as text; a log that cannot be read is empty.
std::string readLog(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kLogReadLimit) in.seekg(static_cast<std::streamoff>(size - kLogReadLimit));
  std::string text;
  char buf[8192];
  while (text.size() < kLogReadLimit && in.read(buf, sizeof buf).gcount() > 0)
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  return text;
}

bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool IsServerAddress(const std::string& address) {
  // Digits and dots only: that is meant as an address, and must be a whole dotted quad (a
  // resolver would read "10.1" as 10.0.0.1).
  if (address.find_first_not_of("0123456789.") == std::string::npos)
    return !address.empty() && net::IsDottedQuad(address);
  return isHostName(address);
}

bool IsServerPort(const std::string& port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

TOpenVPN::~TOpenVPN() {
  // Not waited for: there is no loop to pump any more; the client removes its routes itself.
  if (ProcessHandle && !ProcessHandle->wait(0)) ProcessHandle->askToEnd();
}

void TOpenVPN::Attach(OpenVpnContext context) {
  if (context.platform == nullptr || context.loop == nullptr)
    throw std::logic_error("TOpenVPN: the platform and the message loop are needed");
  ctx_ = std::move(context);
  attached_ = true;
}

const OpenVpnContext& TOpenVPN::ready() const {
  if (!attached_) throw std::logic_error("TOpenVPN: used before Attach");
  return ctx_;
}

std::string TOpenVPN::ClientFolder() const {
  const auto& c = ready();
  const std::string dir =
      c.programDir.empty() && c.platform->env ? c.platform->env->programDir() : c.programDir;
  return platform::joinPath(dir, kClientFolder);
}

std::string TOpenVPN::ClientProgram() const {
  const auto& c = ready();
  const fs::path bundled = fs::path(ClientFolder()) / kClientProgram;
  if (isExecutableFile(bundled)) return bundled.string();
  const auto path = c.platform->env ? c.platform->env->get("PATH") : std::nullopt;
  if (!path) return {};
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const fs::path dir = path->substr(start, end - start);
    // A relative entry would make the current directory choose the program: never.
    if (dir.is_absolute() && isExecutableFile(dir / kClientProgram)) return (dir / kClientProgram).string();
    start = end + 1;
  }
  return {};
}

std::vector<std::string> TOpenVPN::ClientArguments(const std::string& address, const std::string& port,
                                                   const std::string& protocol) {
  return {"--client", "--dev", "tun", "--proto", common::lowerAscii(protocol), "--remote", address, port,
          "--auth-user-pass", kCredentialsFile, "--nobind", "--redirect-gateway", "def1", "--comp-lzo",
          "--verb", "3", "--mute", "20", "--route-method", "ipapi", "--route-delay", "2", "--ca", "ca.crt",
          "--ns-cert-type", "server", "--persist-key", "--persist-tun", "--log", kLogFile,
          // The client opens the adapter it is given instead of making a device of its own.
          "--dev", kTapHardwareId, "--dev-type", "tun"};
}

bool TOpenVPN::FindTapAdapter() {
  const auto& c = ready();
  if (c.platform->tap == nullptr || c.platform->ipHelper == nullptr) return false;
  const auto instance = c.platform->tap->findInstance(kTapHardwareId);
  if (!instance) return false;
  for (const auto& adapter : net::GetAdaptersList(*c.platform->ipHelper)) {
    if (adapter.AdapterName != *instance) continue;
    TapIndex = adapter.AdapterIndex;
    TapIP = adapter.IPAddress;
    TapMask = adapter.IPMask;
    TapGateway = adapter.Gateway;
    return true;
  }
  return false;
}

bool TOpenVPN::refreshTap() {
  try {
    return FindTapAdapter();
  } catch (const net::AdapterListError&) {
    return false;  // this pass learns nothing; the wait goes on and stays bounded
  }
}

void TOpenVPN::InstallTap() {
  const auto& c = ready();
  // The outcome is not examined: a missing adapter shows as the connection time-out.
  if (c.platform->tap) c.platform->tap->install(kTapHardwareId);
}

void TOpenVPN::UninstallTap() {
  const auto& c = ready();
  // The next start installs the adapter again, whatever became of this removal.
  if (c.platform->tap) c.platform->tap->remove(kTapHardwareId);
}

void TOpenVPN::clearAdapter() {
  const auto& c = ready();
  // Whether this worked shows in the adapter's address, which the caller reads next.
  if (c.platform->tap) c.platform->tap->clearAddresses(kTapHardwareId);
}

void TOpenVPN::writeCredentials(const std::string& name, const std::string& password) const {
  const auto& c = ready();
  const fs::path folder = ClientFolder();
  const fs::path target = folder / kCredentialsFile;
  const fs::path tmp = folder / (std::string(kCredentialsFile) + ".tmp");
  std::string bytes;
  if (c.platform->codePage) {
    bytes = c.platform->codePage->toAnsi(name) + "\r\n" + c.platform->codePage->toAnsi(password) + "\r\n";
  } else {
    bytes = name + "\r\n" + password + "\r\n";
  }
  auto fail = [&target](int error) {
    throw FileCreateError("Cannot create file \"" + target.string() + "\". " +
                          std::generic_category().message(error));
  };
  std::error_code ec;
  fs::remove(tmp, ec);  // a leftover of an interrupted write; a link is removed, not followed
  // Exclusive creation never follows a planted link; the mode is narrowed before the secret is in.
  std::FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (f == nullptr) fail(errno);
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  bool ok = !ec && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int writeErrno = errno;
  ok = std::fclose(f) == 0 && ok;
  if (ok) fs::rename(tmp, target, ec);  // replaces the name itself, never a link's target
  if (!ok || ec) {
    const int error = ec ? ec.value() : (writeErrno ? writeErrno : EIO);
    fs::remove(tmp, ec);
    fail(error);
  }
}

bool TOpenVPN::waitForEnd(platform::ProcessHandle& process, int maxMs) {
  return ui::waitForProcessEnd(*ready().loop, process, maxMs, ready().timing.stepMs);
}

void TOpenVPN::ConnectVPN(const std::string& address, const std::string& port, const std::string& protocol,
                          const std::string& name, const std::string& password) {
  const auto& c = ready();
  auto& loop = *c.loop;
  const OpenVpnTiming& t = c.timing;
  ErrorMsg.clear();
  // A client still running from an earlier attempt holds the adapter: it goes first.
  if (ProcessHandle && !ProcessHandle->wait(0)) DisconnectVPN();
  const std::string proto = common::lowerAscii(protocol);
  if (!IsServerAddress(address) || !IsServerPort(port) || (proto != "tcp" && proto != "udp")) {
    // Nothing that is not a plain address, port and protocol reaches the client's command line.
    Connected = false;
    ErrorMsg = kNoServerText;
    return;
  }
  if (!refreshTap()) {
    InstallTap();
  } else if (TapIP != kNoAddress) {
    // No client of ours runs: an address on the adapter is left over (a client that was killed)
    // and must not pass for the new link.
    clearAdapter();
  }
  writeCredentials(name, password);
  const fs::path folder = ClientFolder();
  std::error_code ec;
  // A log that cannot be deleted is read as it is: at worst its old lines end this attempt.
  fs::remove(folder / kLogFile, ec);

  noteServerRoutes(address);
  const std::string program = ClientProgram();
  ProcessHandle.reset();
  if (!program.empty() && c.platform->processes) {
    ProcessHandle =
        c.platform->processes->shellExecuteEx({.file = program,
                                               .directory = folder.string(),
                                               .show = platform::ShowCommand::Hide,
                                               .arguments = ClientArguments(address, port, proto)});
  }
  Connected = false;
  const std::int64_t start = loop.now();
  std::int64_t lastRead = start;
  TapIP = kNoAddress;
  TapGateway.clear();
  std::string logText;
  if (!ProcessHandle) {
    ErrorMsg = kNoServerText;  // nothing was started: no reason to wait for it
    return;
  }
  if (c.clientStarted) c.clientStarted(ProcessHandle->pid());
  for (;;) {
    if (c.cancelRequested && c.cancelRequested()) {
      DisconnectVPN();
      return;
    }
    refreshTap();  // not found: the fields keep their values
    if (TapIP != kNoAddress && !TapGateway.empty()) {
      Connected = true;
      return;
    }
    const std::int64_t now = loop.now();
    if ((now - lastRead) / 1000 >= t.logReadS && fs::exists(folder / kLogFile, ec)) {
      logText = readLog(folder / kLogFile);
      lastRead = now;
    }
    if (logText.find(kAuthFailedMark) != std::string::npos) {
      DisconnectVPN();
      ErrorMsg = kAuthFailedText;
      return;
    }
    if ((now - start) / 1000 >= t.connectTimeoutS) {
      DisconnectVPN();
      ErrorMsg = kNoServerText;
      return;
    }
    loop.waitMessages(t.stepMs);
  }
}

void TOpenVPN::DisconnectVPN() {
  const auto& c = ready();
  auto& loop = *c.loop;
  const OpenVpnTiming& t = c.timing;
  StopForced = false;
  // A copy: a nested disconnect (a handler run by a pump below) must not free it under us.
  const std::shared_ptr<platform::ProcessHandle> process = ProcessHandle;
  if (process && !process->wait(0)) {
    // Asked to end, the client takes its routes and the adapter's address away itself; killed,
    // it leaves them on a device that outlives it.
    const bool asked = process->askToEnd();
    if (!asked || !waitForEnd(*process, t.stopGraceMs)) {
      if (!loop.quitting()) {
        // A process that ended meanwhile cannot be terminated: nothing left to do then.
        if (process->terminate(0)) StopForced = true;
        // Whether it ended is asked again below, before the server's routes are touched.
        (void)waitForEnd(*process, t.killWaitMs);
      }
    }
  }
  if (StopForced) clearAdapter();
  const std::int64_t start = loop.now();
  while (TapIP != kNoAddress) {
    refreshTap();
    if (TapIP == kNoAddress) break;
    if (loop.now() - start >= t.addressWaitMs) {
      // The client is gone and its address stays: the adapter is cleared here.
      StopForced = true;
      clearAdapter();
      refreshTap();
      break;
    }
    loop.waitMessages(t.stepMs);
  }
  if (!process || process->wait(0)) removeLeftServerRoutes();
  Connected = false;
}

namespace {
constexpr std::uint32_t kHostMask = 0xFFFFFFFF;

// The host routes to addr in the routing table; empty when it cannot be read.
std::vector<platform::MibIpForwardRow> HostRoutesTo(platform::IpHelper& ip, std::uint32_t addr) {
  std::vector<platform::MibIpForwardRow> rows, found;
  if (ip.getIpForwardTable(rows, false) != platform::kNoError) return found;
  for (const auto& row : rows)
    if (row.dest == addr && row.mask == kHostMask) found.push_back(row);
  return found;
}

bool SameRoute(const platform::MibIpForwardRow& a, const platform::MibIpForwardRow& b) {
  return a.dest == b.dest && a.mask == b.mask && a.nextHop == b.nextHop && a.ifIndex == b.ifIndex;
}
}  // namespace

void TOpenVPN::noteServerRoutes(const std::string& address) {
  const auto& c = ready();
  serverRoutesBefore_.clear();
  // A host name is resolved by the client: its route to the server is not known here.
  serverHost_ = net::IsDottedQuad(address) ? net::InetAddr(address) : 0;
  if (serverHost_ != 0 && c.platform->ipHelper)
    serverRoutesBefore_ = HostRoutesTo(*c.platform->ipHelper, serverHost_);
}

void TOpenVPN::removeLeftServerRoutes() {
  const auto& c = ready();
  if (serverHost_ == 0 || !c.platform->ipHelper) return;
  // A client asked to end removes the route itself; one killed, or ended while it was still setting
  // its routes up, may leave it, and traffic to the server would keep that path.
  for (const auto& row : HostRoutesTo(*c.platform->ipHelper, serverHost_)) {
    bool before = false;
    for (const auto& old : serverRoutesBefore_) before = before || SameRoute(row, old);
    if (before) continue;
    // A route that cannot be deleted stays as it is; the next connect notes it as present.
    (void)c.platform->ipHelper->deleteIpForwardEntry(row);
  }
  serverHost_ = 0;
}

}  // namespace vesk::openvpn
