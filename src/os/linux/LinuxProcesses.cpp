#include "os/linux/LinuxProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "os/linux/PlatformLog.h"

extern char** environ;

namespace vesk::platform {

// Reaps the children whose handles were dropped while they ran, so none is left a zombie. One
// thread, started when there is a child to wait for and ended when none is left, waits on the
// children's pidfds and on an eventfd that brings news; it is always joined (by the next start or
// by the reaper's end). A child without a pidfd (a kernel before 5.3) is looked at every 200 ms, and
// so is every child when no eventfd could be made.
// The reaper's end does not wait for children still running: it reaps those that have ended and
// leaves the rest to the system.
class ProcessReaper {
 public:
  ProcessReaper() = default;
  ProcessReaper(const ProcessReaper&) = delete;
  ProcessReaper& operator=(const ProcessReaper&) = delete;
  ~ProcessReaper() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    reapEnded();
    for (const Child& c : children_)
      if (c.pidfd >= 0) ::close(c.pidfd);
    if (wake_ >= 0) ::close(wake_);
  }

  // Takes the child (and its pidfd, when it has one) over.
  void adopt(pid_t pid, int pidfd) {
    std::lock_guard lock(mu_);
    children_.push_back({pid, pidfd});
    if (running_) {
      wake();
      return;
    }
    if (thread_.joinable()) thread_.join();  // it ended with nothing left to wait for
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
      thread_ = std::thread([this] { run(); });
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to spare: the children are looked at again with the next one adopted, and at
      // the reaper's end; until then an ended one stays a zombie.
      platformLog("cannot start the reaper for process " + std::to_string(pid));
    }
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  void wake() {
    // A full counter already wakes the thread: nothing is lost when the write fails.
    if (wake_ >= 0) (void)::eventfd_write(wake_, 1);
  }

  // Reaps the children that have ended; the caller holds mu_ (or is the last owner).
  void reapEnded() {
    std::erase_if(children_, [](const Child& c) {
      int status = 0;
      pid_t r;
      do r = ::waitpid(c.pid, &status, WNOHANG);
      while (r < 0 && errno == EINTR);
      if (r == 0) return false;  // still running
      if (c.pidfd >= 0) ::close(c.pidfd);
      return true;  // reaped, or reaped elsewhere (ECHILD): either way no longer ours
    });
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      // Every child has a pidfd and news can wake the wait; without an eventfd, the wait is bounded so
      // that the reaper's end is seen within 200 ms.
      bool polling = wake_ >= 0;
      {
        std::lock_guard lock(mu_);
        reapEnded();
        if (stopping_ || children_.empty()) {
          running_ = false;
          return;
        }
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        for (const Child& c : children_) {
          if (c.pidfd >= 0)
            fds.push_back(pollfd{c.pidfd, POLLIN, 0});
          else
            polling = false;
        }
      }
      if (::poll(fds.data(), fds.size(), polling ? -1 : 200) < 0 && errno != EINTR) {
        platformLog(std::string("reaper: poll: ") + std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no busy loop on a lasting error
      }
      eventfd_t news = 0;
      // Emptied only to be waited on again; nothing to report when it held nothing.
      if (fds.front().revents != 0) (void)::eventfd_read(wake_, &news);
    }
  }

  std::mutex mu_;
  std::vector<Child> children_;
  std::thread thread_;
  int wake_ = -1;
  bool running_ = false;
  bool stopping_ = false;
};

namespace {

namespace fs = std::filesystem;

// Last component of a Windows or Linux path.
std::string baseName(const std::string& file) {
  const auto cut = file.find_last_of("/\\");
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

bool isWebUrl(const std::string& s) {
  const std::string l = common::lowerAscii(s);
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool isExecutableFile(const fs::path& p) {
  return isRegularFile(p) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> searchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string list = path;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// The file the request names, as ShellExecute looks for it: the request's directory, then the
// working directory, then PATH (bare names only). Nullopt when there is no such file at all.
std::optional<fs::path> locate(const std::string& file, const std::string& directory) {
  fs::path p(file);
  std::error_code ec;
  if (p.is_absolute()) return isRegularFile(p) ? std::optional(p) : std::nullopt;
  if (!directory.empty()) {
    fs::path inDir = fs::absolute(fs::path(directory) / p, ec);
    if (!ec && isRegularFile(inDir)) return inDir;
  }
  fs::path inCwd = fs::absolute(p, ec);
  if (!ec && isRegularFile(inCwd)) return inCwd;
  if (file.find('/') == std::string::npos) return searchPath(file);
  return std::nullopt;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot; 0 when unreadable.
// The command (field 2) stands in parentheses and may hold blanks and ")" itself, so fields are
// counted after its last ")".
std::uint64_t procStartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return 0;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

// The last component of the program file; /proc/<pid>/comm where exe cannot be read (another
// user's process, a kernel thread).
std::string procImageName(long pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::error_code ec;
  std::string exe = fs::read_symlink(dir + "/exe", ec).string();
  if (!ec && !exe.empty()) {
    constexpr std::string_view kDeleted = " (deleted)";  // replaced on disk while it runs
    if (exe.size() > kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      exe.resize(exe.size() - kDeleted.size());
    return baseName(exe);
  }
  std::ifstream in(dir + "/comm");
  std::string comm;
  if (!std::getline(in, comm)) return {};
  return comm;
}

bool pidfdSignal(int pidfd, int sig) {
  return pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

// Waits up to timeoutMs (negative: without end) for the pidfd to report the process's end.
bool pollEnded(int pidfd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int remaining = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      remaining = static_cast<int>(std::max<long long>(left, 0));
    }
    pollfd pfd{pidfd, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, remaining);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A process opened by its id: not our child, so it is neither reaped nor its exit code known.
class LinuxOpenedProcess : public ProcessHandle {
 public:
  LinuxOpenedProcess(long pid, int pidfd, std::string image, std::uint64_t start)
      : pid_(pid), pidfd_(pidfd), image_(std::move(image)), start_(start) {}
  ~LinuxOpenedProcess() override { (void)::close(pidfd_); }  // a pidfd holds nothing to flush
  LinuxOpenedProcess(const LinuxOpenedProcess&) = delete;
  LinuxOpenedProcess& operator=(const LinuxOpenedProcess&) = delete;
  bool wait(int timeoutMs) override { return pollEnded(pidfd_, timeoutMs); }
  bool terminate(int) override { return pidfdSignal(pidfd_, SIGKILL); }
  bool askToEnd() override { return pidfdSignal(pidfd_, SIGTERM); }
  int exitCode() const override { return -1; }
  long pid() const override { return pid_; }
  std::string imageName() const override { return image_; }
  std::uint64_t startTime() const override { return start_; }

 private:
  long pid_;
  int pidfd_;
  std::string image_;
  std::uint64_t start_;
};

class LinuxProcessHandle : public ProcessHandle {
 public:
  LinuxProcessHandle(pid_t pid, std::shared_ptr<ProcessReaper> reaper)
      : pid_(pid), reaper_(std::move(reaper)) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  ~LinuxProcessHandle() override {
    // Closing a process handle does not end the process; the reaper reaps it when it ends.
    if (!reaped_) {
      reaper_->adopt(pid_, pidfd_);
    } else if (pidfd_ >= 0) {
      ::close(pidfd_);
    }
  }

  bool wait(int timeoutMs) override {
    if (reaped_ || tryReap()) return true;
    if (pidfd_ >= 0) {
      // The pidfd turns readable when the child ends; the look that follows reaps it then, so
      // what the wait answered need not be kept.
      (void)pollEnded(pidfd_, timeoutMs);
      return tryReap();
    }
    // Kernels before 5.3 have no pidfd: sleep in short steps between looks.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      int remaining = -1;  // negative timeout: INFINITE
      if (timeoutMs >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        remaining = static_cast<int>(left);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(remaining < 0 ? 20 : std::min(remaining, 20)));
      if (tryReap()) return true;
    }
  }

  bool terminate(int exitCode) override {
    if (reaped_) return false;
    // Until it is reaped the pid cannot be reused, so the signal reaches our child.
    if (::kill(pid_, SIGKILL) != 0) return false;
    terminateCode_ = exitCode;
    return true;
  }

  bool askToEnd() override {
    if (reaped_) return false;
    return ::kill(pid_, SIGTERM) == 0;
  }

  int exitCode() const override { return reaped_ ? exitCode_ : -1; }
  long pid() const override { return static_cast<long>(pid_); }
  std::string imageName() const override { return procImageName(pid_); }
  std::uint64_t startTime() const override { return procStartTime(pid_); }

 private:
  bool tryReap() {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped_ = true;
    if (r < 0) {
      exitCode_ = -1;  // reaped elsewhere; the code is lost
    } else if (WIFEXITED(status)) {
      exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && terminateCode_) {
      exitCode_ = *terminateCode_;  // TerminateProcess: the code the terminator gave
    } else if (WIFSIGNALED(status)) {
      exitCode_ = 128 + WTERMSIG(status);
    }
    return true;
  }

  pid_t pid_;
  std::shared_ptr<ProcessReaper> reaper_;
  int pidfd_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  std::optional<int> terminateCode_;
};

struct SpawnOptions {
  std::string directory;
  bool hideOutput = false;
  bool ownSession = false;  // not tied to our terminal
};

std::unique_ptr<ProcessHandle> spawn(const fs::path& program, const std::vector<std::string>& args,
                                     const SpawnOptions& options,
                                     const std::shared_ptr<ProcessReaper>& reaper) {
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(program.string());
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  if (!options.directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.hideOutput) {
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The child starts clean whatever signal handling and mask this process uses.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
  ::posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    platformLog("start " + program.string() + ": " + std::strerror(rc));
    return nullptr;
  }
  platformLog("started " + program.string() + " as " + std::to_string(pid));
  return std::make_unique<LinuxProcessHandle>(pid, reaper);
}

// Stands for a request that is complete without a process (regsvr32).
class FinishedProcess : public ProcessHandle {
 public:
  bool wait(int) override { return true; }
  bool terminate(int) override { return false; }
  int exitCode() const override { return 0; }
  long pid() const override { return 0; }
};

std::unique_ptr<ProcessHandle> openUrl(const std::string& url, const std::shared_ptr<ProcessReaper>& reaper) {
  auto opener = searchPath("xdg-open");
  if (!opener) {
    platformLog("cannot open " + url + ": xdg-open is not installed");
    return nullptr;
  }
  return spawn(*opener, {url}, SpawnOptions{{}, true, true}, reaper);
}

}  // namespace

std::unique_ptr<ProcessHandle> LinuxProcesses::shellExecuteEx(const ShellRequest& request) {
  const std::string name = common::lowerAscii(baseName(request.file));
  if (isWebUrl(request.file)) return openUrl(request.file, reaper_);
  if (name == "explorer.exe" || name == "explorer") {
    const auto args = splitCommandLine(request.parameters);
    if (args.size() == 1 && isWebUrl(args[0])) return openUrl(args[0], reaper_);
    platformLog("Explorer request not supported here: " + request.parameters);
    return nullptr;
  }
  if (name == "regsvr32.exe" || name == "regsvr32") {
    platformLog("regsvr32 " + request.parameters + ": no component registration here, skipped");
    return std::make_unique<FinishedProcess>();
  }
  const auto program = locate(request.file, request.directory);
  if (!program) {
    platformLog("not found: " + request.file);
    return nullptr;
  }
  if (!isExecutableFile(*program)) {
    platformLog("not a program, not opened: " + program->string());
    return nullptr;
  }
  return spawn(*program, request.arguments.empty() ? splitCommandLine(request.parameters) : request.arguments,
               SpawnOptions{request.directory, request.show == ShowCommand::Hide, false}, reaper_);
}

LinuxProcesses::LinuxProcesses() : reaper_(std::make_shared<ProcessReaper>()) {}

LinuxProcesses::~LinuxProcesses() = default;

std::unique_ptr<ProcessHandle> LinuxProcesses::openProcess(long pid) {
  if (pid <= 0) return nullptr;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) {
    if (errno != ESRCH) platformLog("open process " + std::to_string(pid) + ": " + std::strerror(errno));
    return nullptr;
  }
  std::string image = procImageName(pid);
  const std::uint64_t start = procStartTime(pid);
  // Read after the pidfd pinned the process: had it ended meanwhile, the id might already name
  // another one, whose name and start time were read.
  if (pollEnded(pidfd, 0)) {
    (void)::close(pidfd);  // a pidfd holds nothing to flush
    return nullptr;
  }
  return std::make_unique<LinuxOpenedProcess>(pid, pidfd, std::move(image), start);
}

bool LinuxProcesses::shellExecute(const ShellRequest& request) {
  // The handle's destruction hands the child to the reaper: no zombie is left behind.
  return shellExecuteEx(request) != nullptr;
}

}  // namespace vesk::platform
