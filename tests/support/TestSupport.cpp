/*
 * Helpers for the tests: temporary directories, whole-file reads and writes, build paths, saving
 * and restoring environment variables, and running programs. runCommand spawns a program with its
 * stdin and its combined stdout and stderr on pipes. It drives both pipes through one poll loop
 * until the output ends or the deadline passes, then reaps the program with reapChild.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/linux/IconvCodePage.h"
#include "ui/MessageLoop.h"

extern char** environ;

namespace vesk::test {

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Leaves fd at -1, so a second call does nothing and loops can test fd >= 0 to know whether that
// end is still open.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

const platform::CodePage& cp936() {
  // Function-local static: built once on first use, with thread-safe initialisation.
  static const platform::IconvCodePage codePage;
  return codePage;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("vesk-test-" + std::to_string(rd()));
    // create_directory gives false when the random name already exists, so a clash just tries
    // another name; other errors throw.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot create a directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string workDirIn(const std::string& temp) {
  // For example, an effective user id of 1000 gives temp + "/vesk-1000".
  return temp + "/vesk-" + std::to_string(::geteuid());
}

std::string binDir() {
  return VESK_BIN_DIR;
}
std::string sourceDir() {
  return VESK_SOURCE_DIR;
}
std::string pathWithSbin() {
  const char* path = std::getenv("PATH");
  return std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

bool pumpUntil(ui::MessageLoop& loop, const std::function<bool()>& pred, int maxMs) {
  const std::int64_t deadline = loop.now() + maxMs;
  while (!pred()) {
    const std::int64_t left = deadline - loop.now();
    if (left <= 0) return false;
    // Waiting at most 100 ms per call re-checks pred at least that often, even when no message
    // arrives.
    loop.waitMessages(static_cast<int>(std::min<std::int64_t>(left, 100)));
  }
  return true;
}

int threadCount() {
  int n = 0;
  // Each thread of this process has one entry under /proc/self/task.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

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
  // O_CLOEXEC keeps every pipe end out of the child except the copies that dup2 puts on 0, 1 and
  // 2, which lose the flag.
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
  // The parent drops the child's ends so that reading outPipe gives end of file once the child and
  // everything it started have closed their output.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  // posix_spawnp reports its failure in the return value, not through errno.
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
      // Any other write error, such as the child having closed its stdin, gives up on the rest of
      // the input.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) closeFd(inPipe[1]);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(outPipe[0], buf, sizeof buf);
      if (n > 0)
        result.output.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        closeFd(outPipe[0]);
    }
  }
  closeFd(inPipe[1]);
  closeFd(outPipe[0]);
  const int status = reapChild(pid);
  // A child that was killed, or that was ended by any signal, keeps status -1.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (killed) result.output += "\n(killed after " + std::to_string(timeoutMs) + " ms)";
  return result;
}

int reapChild(pid_t pid) {
  int status = 0;
  // Waits again after a signal interrupts it; on any other failure status stays 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

EnvGuard::EnvGuard(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // A repeated name keeps one entry; an unset variable is recorded as nullopt so the destructor
    // unsets it again.
    saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [n, v] : saved_) set(n.c_str(), v ? v->c_str() : nullptr);
}

void EnvGuard::set(const char* name, const char* value) {
  // Only a name with "=" or no memory fails; neither happens with the tests' names.
  (void)(value ? ::setenv(name, value, 1) : ::unsetenv(name));
}

}  // namespace vesk::test
