/*
 * Builds and tears down real network namespaces through the `ip` tool and moves threads or forked
 * children into them with setns. A Netns creates its namespace with loopback up, and its
 * destructor kills what still runs inside before deleting it. The first Netns of a process sweeps
 * namespaces left by ended runs, found by the creating pid embedded in each name. Scope saves the
 * thread's own namespace and returns to it when the scope ends.
 */
#include "support/Netns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vesk::test {

namespace {

constexpr const char* kNetnsDir = "/run/netns";

// Resets fd to -1 so a second call does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

bool runningAsRoot() {
  return ::geteuid() == 0;
}

Netns::Netns(const std::string& tag) {
  // Runs the stale sweep once per process, before its first namespace is made.
  static std::once_flag staleOnce;
  std::call_once(staleOnce, [] { removeStale(); });
  static std::atomic<int> counter{0};
  // The pid in the name lets removeStale tell live runs from ended ones, for example
  // "vesk-t4242-1-ns" for the first namespace of process 4242.
  name_ = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + tag;
  CommandResult r = runCommand({"ip", "netns", "add", name_});
  if (!r.ok()) throw std::runtime_error("ip netns add " + name_ + ": " + r.output);
  r = ip("link set lo up");
  if (!r.ok()) {
    // The half-made namespace is removed before throwing, so a failure leaves nothing behind.
    runCommand({"ip", "netns", "del", name_});
    throw std::runtime_error("lo up in " + name_ + ": " + r.output);
  }
}

namespace {

// Ends what still runs inside (processes a test started there), then deletes the name.
void deleteNamespace(const std::string& name) {
  CommandResult pids = runCommand({"ip", "netns", "pids", name});
  std::istringstream in(pids.output);
  // Never kills pid 1 or the test process itself.
  for (long pid; in >> pid;)
    if (pid > 1 && pid != ::getpid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  // The delete runs even when the pid listing failed.
  runCommand({"ip", "netns", "del", name});
}

}  // namespace

Netns::~Netns() {
  deleteNamespace(name_);
}

CommandResult Netns::ip(const std::string& args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
  // Arguments go through splitArgs into argv, with no shell involved.
  for (auto& a : splitArgs(args)) argv.push_back(std::move(a));
  return runCommand(argv);
}

std::string Netns::ipOk(const std::string& args) const {
  CommandResult r = ip(args);
  if (!r.ok()) throw std::runtime_error("ip -n " + name_ + " " + args + ": " + r.output);
  return r.output;
}

void Netns::ipBatchOk(const std::vector<std::string>& commands) const {
  std::string input;
  for (const auto& c : commands) input += c + "\n";
  // One ip process reads every command from stdin; any failure throws with its output.
  CommandResult r = runCommand({"ip", "-n", name_, "-batch", "-"}, input);
  if (!r.ok()) throw std::runtime_error("ip -n " + name_ + " -batch: " + r.output);
}

CommandResult Netns::exec(const std::vector<std::string>& argv, int timeoutMs) const {
  std::vector<std::string> full{"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return runCommand(full, {}, timeoutMs);
}

void Netns::addLink(const std::string& dev, const std::string& cidr) const {
  std::vector<std::string> commands{"link add " + dev + " type veth peer name " + dev + "p",
                                    "link set " + dev + "p up", "link set " + dev + " up"};
  // The address is added last, after both ends are up.
  if (!cidr.empty()) commands.push_back("addr add " + cidr + " dev " + dev);
  ipBatchOk(commands);
}

std::uint32_t Netns::ifIndex(const std::string& dev) const {
  CommandResult r = ip("-o link show dev " + dev);
  if (!r.ok()) return 0;
  // `ip -o link show` starts with the index followed by a colon, where strtoul stops: "7: dev…"
  // gives 7.
  return static_cast<std::uint32_t>(std::strtoul(r.output.c_str(), nullptr, 10));
}

Netns::Scope::Scope(const Netns& ns) : Scope(ns.name()) {}

Netns::Scope::Scope(const std::string& name) {
  // thread-self saves this thread's namespace, so only the calling thread moves.
  saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = std::string(kNetnsDir) + "/" + name;
  int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // setns is tried only when both descriptors opened; the target is closed either way.
  const bool ok = saved_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
  if (!ok) {
    closeFd(saved_);
    throw std::runtime_error("cannot enter " + name);
  }
}

Netns::Scope::~Scope() {
  // Nothing to restore when the saved descriptor is negative.
  if (saved_ < 0) return;
  // Staying in a lab namespace would point every later test at the wrong tables.
  if (::setns(saved_, CLONE_NEWNET) != 0) std::abort();
  ::close(saved_);
}

int Netns::inChild(const std::function<int()>& fn) const {
  const std::string path = std::string(kNetnsDir) + "/" + name_;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The child exits with 125 when it cannot enter; fn's result passes through _exit, so only its
    // low 8 bits reach the parent.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(125);
    ::_exit(fn());
  }
  const int status = reapChild(pid);
  // A child ended by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Netns::removeStale(const std::string& prefix) {
  std::error_code ec;
  // The error_code makes a missing /run/netns yield no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // Parses the pid right after the prefix: "vesk-t4242-1-ns" gives 4242.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Kept while the pid exists, EPERM meaning it exists under another owner; a pid of 0 from an
    // unparsable name is swept.
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    deleteNamespace(name);
  }
}

void makeVethPair(const Netns& a, const std::string& devA, const Netns& b, const std::string& devB) {
  // devB is created directly inside b, so b only has to bring it up.
  a.ipOk("link add " + devA + " type veth peer name " + devB + " netns " + b.name());
  a.ipOk("link set " + devA + " up");
  b.ipOk("link set " + devB + " up");
}

}  // namespace vesk::test
