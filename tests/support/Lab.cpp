/*
 * Sets up and tears down a network lab through scripts/lab.sh, with a client and a server
 * namespace, and runs programs inside it. Lab names each lab from the process id and a counter and
 * clears labs left by processes that no longer exist. It reads the script's LAB_ key=value lines
 * and runs one-shot commands in either namespace through ip netns exec. NsProcess starts a
 * long-running program, optionally in a namespace, with pipes on its streams and a pidfd. read()
 * collects its output, waitLine() and waitExit() poll on that with deadlines, and the destructor
 * ends and reaps the program if waitExit() has not.
 */
#include "support/Lab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/TestSupport.h"

extern char** environ;

namespace vesk::test {

namespace {

constexpr int kUpTimeoutMs = 120000;
constexpr int kDownTimeoutMs = 60000;

CommandResult labScript(const std::string& id, const std::string& verb, int timeoutMs) {
  // The build directory is the parent of the binaries' directory.
  const std::string build = std::filesystem::path(binDir()).parent_path().string();
  return runCommand(
      {"env", "LAB_ID=" + id, "VESK_BUILD=" + build, "bash", sourceDir() + "/scripts/lab.sh", verb}, {},
      timeoutMs);
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Lab::Lab() {
  removeStale();
  static std::atomic<int> counter{0};
  // The counter keeps ids apart within the process and the pid keeps them apart across processes:
  // the first lab of process 4242 is "vt4242x1". removeStale() reads the pid back out of such
  // names.
  id_ = "vt" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
  CommandResult r = labScript(id_, "up", kUpTimeoutMs);
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    // Only lines starting with "LAB_" and holding an '=' are kept, split at the first '='; other
    // output is ignored.
    if (line.rfind("LAB_", 0) == 0 && eq != std::string::npos)
      values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!r.ok() || value("LAB_NS").empty() || value("LAB_PROG").empty()) {
    // A throwing constructor gets no destructor call, so the half-built lab is taken down here.
    labScript(id_, "down", kDownTimeoutMs);
    throw std::runtime_error("scripts/lab.sh up failed (" + std::to_string(r.status) + "):\n" + r.output);
  }
}

Lab::~Lab() {
  CommandResult r = labScript(id_, "down", kDownTimeoutMs);
  // Reports instead of throwing, because an exception leaving the destructor would end the
  // program.
  if (!r.ok()) std::fprintf(stderr, "lab %s: down failed: %s\n", id_.c_str(), r.output.c_str());
}

const std::string& Lab::value(const std::string& key) const {
  // A static empty string lets a missing key be returned by reference.
  static const std::string none;
  auto it = values_.find(key);
  return it == values_.end() ? none : it->second;
}

CommandResult Lab::inClient(const std::vector<std::string>& argv, int timeoutMs) const {
  std::vector<std::string> full{"ip", "netns", "exec", clientNs()};
  full.insert(full.end(), argv.begin(), argv.end());
  return runCommand(full, {}, timeoutMs);
}

CommandResult Lab::inServer(const std::vector<std::string>& argv, int timeoutMs) const {
  std::vector<std::string> full{"ip", "netns", "exec", serverNs()};
  full.insert(full.end(), argv.begin(), argv.end());
  return runCommand(full, {}, timeoutMs);
}

bool Lab::pingFromClient(const std::string& address) const {
  return inClient({"ping", "-c", "2", "-i", "0.2", "-W", "3", "-n", "-q", address}).ok();
}

std::string Lab::clientRouteTo(const std::string& address) const {
  return inClient({"ip", "-4", "route", "get", address}).output;
}

void Lab::removeStale() {
  // Matches namespace names such as "vt4242x1-srv": group 1 is the lab id and group 2 the pid that
  // made it.
  static const std::regex name("^(vt([0-9]+)x[0-9]+)-(srv|cli)$");
  std::error_code ec;
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    std::smatch m;
    const std::string n = entry.path().filename().string();
    if (!std::regex_match(n, m, name)) continue;
    const long pid = std::stol(m[2]);
    // Labs are kept if they belong to this process, to a live process, or to one that exists but
    // cannot be signalled (EPERM); errno is read only when kill failed.
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    ids.push_back(m[1]);
  }
  // Ids are collected first and taken down only after the directory walk.
  for (const auto& id : ids) labScript(id, "down", kDownTimeoutMs);
}

NsProcess::NsProcess(const std::string& ns, const std::vector<std::string>& argv, Output output) {
  int outPipe[2], inPipe[2], errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || (output == Output::Separate && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    for (int fd : {outPipe[0], outPipe[1], inPipe[0], inPipe[1]})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  // Without Output::Separate, stderr goes into the stdout pipe, so seen_ holds both streams.
  posix_spawn_file_actions_adddup2(&actions, errPipe[1] >= 0 ? errPipe[1] : outPipe[1], 2);
  std::vector<std::string> full;
  // An empty ns runs the program in the test's own namespace; posix_spawnp looks argv[0] up on
  // PATH.
  if (!ns.empty()) full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& a : full) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(inPipe[0]);
  // The parent closes the child's ends, so end of file on out_ and err_ comes once the child and
  // everything that inherited them have closed them.
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  out_ = outPipe[0];
  in_ = inPipe[1];
  err_ = errPipe[0];
  if (rc != 0) {
    for (int fd : {out_, in_, err_})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot start " + full[0]);
  }
  // The pidfd becomes readable when the process exits. It may be -1, in which case the destructor
  // kills without waiting.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

NsProcess::~NsProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGCONT);  // a test may have stopped it
    ::kill(pid_, SIGTERM);
    pollfd p{pidfd_, POLLIN, 0};
    // Without a pidfd there is no wait, and SIGKILL follows at once.
    if (pidfd_ < 0 || ::poll(&p, 1, 5000) != 1) ::kill(pid_, SIGKILL);
    (void)reapChild(pid_);  // how it ended does not matter once the test is done with it
  }
  for (int fd : {pidfd_, out_, err_, in_})
    if (fd >= 0) ::close(fd);
}

void NsProcess::signal(int sig) const {
  if (!reaped_) ::kill(pid_, sig);  // never to a process that took the id later
}

bool NsProcess::read(int timeoutMs) {
  pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // stderr is polled only while its own pipe is open; with merged output, or after its end, only
  // stdout is.
  const nfds_t n = err_ >= 0 ? 2 : 1;
  // A time-out or any poll error gives false with nothing read.
  if (::poll(p, n, timeoutMs) <= 0) return false;
  bool got = false;
  char buf[4096];
  for (nfds_t i = 0; i < n; ++i) {
    if (p[i].revents == 0) continue;
    const ssize_t r = ::read(p[i].fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // The end of the stream: it is not polled again.
      int& fd = i == 0 ? out_ : err_;
      ::close(fd);
      fd = -1;
      continue;
    }
    (i == 0 ? seen_ : seenErr_).append(buf, static_cast<std::size_t>(r));
    got = true;
  }
  // True if any bytes arrived on either stream during this call.
  return got;
}

std::string NsProcess::waitLine(const std::string& prefix, int timeoutMs) {
  const std::int64_t deadline = nowMs() + timeoutMs;
  // scanned is local, so each call scans seen_ from its start and may return a line an earlier
  // call already returned. A line whose newline has not arrived yet is not considered.
  std::size_t scanned = 0;
  while (true) {
    std::size_t nl;
    while ((nl = seen_.find('\n', scanned)) != std::string::npos) {
      std::string line = seen_.substr(scanned, nl - scanned);
      scanned = nl + 1;
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const int left = static_cast<int>(deadline - nowMs());
    // Gives up once the deadline has passed or stdout has ended. A read that times out with stdout
    // still open loops once more and then fails on left.
    if (left <= 0 || out_ < 0 || (!read(left) && out_ < 0))
      throw std::runtime_error("no line \"" + prefix + "\" from the program; it printed:\n" + seen_ +
                               seenErr_);
  }
}

int NsProcess::waitExit(int timeoutMs) {
  // Later calls return the status found by the first.
  if (reaped_) return status_;
  const std::int64_t deadline = nowMs() + timeoutMs;
  // Reading while the program runs also keeps its pipes from filling, which would block a child
  // that writes to them.
  for (;;) {
    pollfd p{pidfd_, POLLIN, 0};
    // A readable pidfd means the process has exited.
    if (::poll(&p, 1, 0) == 1) break;
    const int left = static_cast<int>(deadline - nowMs());
    // Returns -1 without reaping, so a later call or the destructor still deals with the process.
    if (left <= 0) return -1;
    // Output while it runs; a program whose streams have ended is waited for on its pidfd.
    if (out_ >= 0 || err_ >= 0)
      read(std::min(left, 100));
    else
      ::poll(&p, 1, left);
  }
  const int status = reapChild(pid_);
  reaped_ = true;
  // A death by signal maps to 128 plus the signal number: SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  // What is left in the pipes (a child that inherited them may hold them open: no waiting).
  while ((out_ >= 0 || err_ >= 0) && read(0)) {
  }
  return status_;
}

}  // namespace vesk::test
