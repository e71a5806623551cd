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

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string joinArgs(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

std::vector<std::string> splitArgs(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutMs) {
  CommandResult result;
  if (argv.empty()) return result;
  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  if (rc != 0) {
    closeFd(inPipe[1]);
    closeFd(outPipe[0]);
    result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) closeFd(inPipe[1]);
  // Feed stdin and drain the output together, so neither side can block the other.
  std::size_t written = 0;
  const std::int64_t deadline = nowMs() + timeoutMs;
  bool killed = false;
  char buf[4096];
  while (outPipe[0] >= 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    const int left = static_cast<int>(deadline - nowMs());
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, inPipe[1] >= 0 ? 2 : 1, left) < 0 && errno != EINTR) break;
    if (inPipe[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) closeFd(inPipe[1]);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(outPipe[0], buf, sizeof buf);
      if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) closeFd(outPipe[0]);
    }
  }
  closeFd(inPipe[1]);
  closeFd(outPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (killed) result.output += "\n(killed after " + std::to_string(timeoutMs) + " ms)";
  return result;
}

Netns::Netns(const std::string& tag) {
  static std::once_flag staleOnce;
  std::call_once(staleOnce, [] { removeStale(); });
  static std::atomic<int> counter{0};
  name_ = std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + tag;
  CommandResult r = runCommand({"ip", "netns", "add", name_});
  if (!r.ok()) throw std::runtime_error("ip netns add " + name_ + ": " + r.output);
  r = ip("link set lo up");
  if (!r.ok()) {
    runCommand({"ip", "netns", "del", name_});
    throw std::runtime_error("lo up in " + name_ + ": " + r.output);
  }
}

namespace {

// Ends what still runs inside (processes a test started there), then deletes the name.
void deleteNamespace(const std::string& name) {
  CommandResult pids = runCommand({"ip", "netns", "pids", name});
  std::istringstream in(pids.output);
  for (long pid; in >> pid;)
    if (pid > 1 && pid != ::getpid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  runCommand({"ip", "netns", "del", name});
}

}  // namespace

Netns::~Netns() { deleteNamespace(name_); }

CommandResult Netns::ip(const std::string& args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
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
  if (!cidr.empty()) commands.push_back("addr add " + cidr + " dev " + dev);
  ipBatchOk(commands);
}

std::uint32_t Netns::ifIndex(const std::string& dev) const {
  CommandResult r = ip("-o link show dev " + dev);
  if (!r.ok()) return 0;
  return static_cast<std::uint32_t>(std::strtoul(r.output.c_str(), nullptr, 10));
}

Netns::Scope::Scope(const Netns& ns) : Scope(ns.name()) {}

Netns::Scope::Scope(const std::string& name) {
  saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = std::string(kNetnsDir) + "/" + name;
  int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = saved_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
  if (!ok) {
    closeFd(saved_);
    throw std::runtime_error("cannot enter " + name);
  }
}

Netns::Scope::~Scope() {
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
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(125);
    ::_exit(fn());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Netns::removeStale(const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    deleteNamespace(name);
  }
}

void makeVethPair(const Netns& a, const std::string& devA, const Netns& b, const std::string& devB) {
  a.ipOk("link add " + devA + " type veth peer name " + devB + " netns " + b.name());
  a.ipOk("link set " + devA + " up");
  b.ipOk("link set " + devB + " up");
}

}  // namespace vesk::test
