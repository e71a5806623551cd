// Processes for real: the named mutex and the shared section between processes of the program,
// and the Linux process service (start, wait, end, reap, the shell's "open").
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "os/linux/LinuxKernelObjects.h"
#include "os/linux/LinuxPlatform.h"
#include "os/linux/LinuxProcesses.h"
#include "support/TestSupport.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Runs fn in a forked child, a second process of the program; returns its exit code.
int inChildProcess(const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = fn();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeExecutable(const std::string& path, const std::string& script) {
  writeFile(path, script);
  ::chmod(path.c_str(), 0755);
}

// --- kernel objects ---------------------------------------------------------------------------

TEST(LinuxKernelObjects, NamedMutexIsSeenByOtherProcessesUntilItsHolderCloses) {
  TempDir runtime, emulation;
  LinuxPlatformOptions options;
  options.runtimeDir = runtime.str();
  options.emulationDir = emulation.str();
  // 0: created, 1: already existed, 2: failed.
  auto otherInstance = [&] {
    return inChildProcess([&] {
      auto platform = makeLinuxPlatform(options);
      auto r = platform->view().kernel->createNamedMutex("zoradad");
      return !r.handle ? 2 : r.alreadyExisted ? 1 : 0;
    });
  };
  auto platform = makeLinuxPlatform(options);
  Platform& p = platform->view();
  auto first = p.kernel->createNamedMutex("zoradad");
  ASSERT_TRUE(first.handle);
  EXPECT_FALSE(first.alreadyExisted);
  EXPECT_EQ(otherInstance(), 1);
  auto again = p.kernel->createNamedMutex("zoradad");
  EXPECT_TRUE(again.alreadyExisted);
  EXPECT_TRUE(again.handle);

  // A program we started must not keep the instance alive once we let go.
  auto child =
      p.processes->shellExecuteEx({.file = "/bin/sleep", .parameters = "30", .show = ShowCommand::Hide});
  ASSERT_TRUE(child);
  // Until its exec the child is a copy of us, lock descriptor included: wait for the exec.
  const std::string exeLink = "/proc/" + std::to_string(child->pid()) + "/exe";
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink(exeLink, ec).filename() == "sleep") break;
    ::usleep(10000);
  }
  first.handle->close();
  EXPECT_EQ(otherInstance(), 0);
  child->terminate(0);
  EXPECT_TRUE(child->wait(10000));
}

TEST(LinuxKernelObjects, SectionIsSharedBetweenProcessesAtItsCreationSize) {
  const std::string name = "vesk-test-" + std::to_string(::getpid()) + "-tmp.ruv";
  struct Unlink {
    std::string shm;
    ~Unlink() { ::shm_unlink(shm.c_str()); }
  } unlink{"/" + name};
  TempDir runtime;
  LinuxKernelObjects kernel(runtime.str());
  auto view = kernel.openOrCreateSection(name, 51472);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), 51472u);
  view->data()[0] = 'V';
  view->data()[51471] = 'K';
  const int code = inChildProcess([&] {
    LinuxKernelObjects other(runtime.str());
    auto v = other.openOrCreateSection(name, 16);  // an opener does not resize it
    if (!v || v->size() != 51472 || v->data()[0] != 'V' || v->data()[51471] != 'K') return 1;
    v->data()[1] = 'X';
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(view->data()[1], 'X');
}

// --- processes --------------------------------------------------------------------------------

TEST(LinuxProcesses, ReportsTheExitCodeOfAProgramThatEnds) {
  struct Case {
    const char* file;
    const char* parameters;
    int exitCode;
  };
  const Case cases[] = {{"/bin/true", "", 0}, {"/bin/sh", R"(-c "exit 3")", 3}};
  LinuxProcesses processes;
  for (const auto& c : cases) {
    auto h =
        processes.shellExecuteEx({.file = c.file, .parameters = c.parameters, .show = ShowCommand::Hide});
    ASSERT_TRUE(h) << c.file;
    EXPECT_GT(h->pid(), 0);
    EXPECT_TRUE(h->wait(10000));
    EXPECT_EQ(h->exitCode(), c.exitCode) << c.file;
  }
}

TEST(LinuxProcesses, WaitTimesOutAndTerminateEndsWithTheGivenCode) {
  LinuxProcesses processes;
  auto h = processes.shellExecuteEx({.file = "/bin/sleep", .parameters = "30", .show = ShowCommand::Hide});
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->wait(50));
  EXPECT_EQ(h->exitCode(), -1);
  EXPECT_TRUE(h->terminate(7));
  EXPECT_TRUE(h->wait(10000));
  EXPECT_EQ(h->exitCode(), 7);
  EXPECT_FALSE(h->terminate(8));
}

TEST(LinuxProcesses, RunsAProgramOfTheRequestedDirectoryThereWithItsArguments) {
  TempDir dir;
  writeExecutable(dir.file("tool.sh"),
                  "#!/bin/sh\npwd -P > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\n");
  LinuxProcesses processes;
  auto h = processes.shellExecuteEx(
      {.file = "tool.sh", .parameters = R"("a b" c\"d)", .directory = dir.str(), .show = ShowCommand::Hide});
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->wait(10000));
  EXPECT_EQ(h->exitCode(), 0);
  EXPECT_EQ(readFile(dir.file("out.txt")), fs::canonical(dir.path()).string() + "\n[a b]\n[c\"d]\n");
}

TEST(LinuxProcesses, RequestsWithoutAProgramStartNothing) {
  TempDir dir;
  writeFile(dir.file("DIZAVU.vbs"), "WScript.Echo 1\n");
  struct Case {
    const char* file;
    const char* parameters;
  };
  const Case cases[] = {{"DIZAVU.vbs", ""},  // a document, not a program
                        {"missing-program", ""},
                        {"Explorer.exe", R"("C:\Program Files")"}};
  LinuxProcesses processes;
  for (const auto& c : cases) {
    const ShellRequest r{.file = c.file, .parameters = c.parameters, .directory = dir.str()};
    EXPECT_FALSE(processes.shellExecute(r)) << c.file;
    EXPECT_EQ(processes.shellExecuteEx(r), nullptr) << c.file;
  }
  // Component registration has no counterpart: done, with nothing run.
  auto reg = processes.shellExecuteEx({.file = "REGSVR32.EXE", .parameters = "/s x.ocx"});
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->wait(0));
  EXPECT_EQ(reg->exitCode(), 0);
}

// A child that ended: reaped (no longer waitable) without its handle; pidfd_open fails for it.
bool reaped(long pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST(LinuxProcesses, AChildWhoseHandleIsDroppedIsReapedWhenItEnds) {
  long ended = 0;
  long running = 0;
  {
    LinuxProcesses processes;
    auto quick = processes.shellExecuteEx(
        {.file = "/bin/sh", .parameters = R"(-c "exit 0")", .show = ShowCommand::Hide});
    auto slow =
        processes.shellExecuteEx({.file = "/bin/sleep", .parameters = "30", .show = ShowCommand::Hide});
    ASSERT_TRUE(quick && slow);
    ended = quick->pid();
    running = slow->pid();
    // Known to have ended, not yet reaped: the reaper takes it over with its handle.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(ended), 0));
    ASSERT_GE(pidfd, 0);
    pollfd pfd{pidfd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
    ::close(pidfd);
    quick.reset();
    slow.reset();
  }  // the service's end joins the reaper, which reaps what has ended and waits for nothing else
  EXPECT_TRUE(reaped(ended));
  EXPECT_FALSE(reaped(running));
  ::kill(static_cast<pid_t>(running), SIGKILL);
  EXPECT_EQ(::waitpid(static_cast<pid_t>(running), nullptr, 0), static_cast<pid_t>(running));
}

TEST(LinuxProcesses, WebAddressesAreOpenedWithXdgOpen) {
  TempDir bin;
  writeExecutable(bin.file("xdg-open"),
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + bin.file("opened.txt") + "'\n");
  EnvGuard guard{"PATH"};
  EnvGuard::set("PATH", bin.str().c_str());
  const ShellRequest requests[] = {
      {.file = "Explorer.exe", .parameters = R"("https://vesk.example/member.php?mod=register")"},
      {.file = "http://vesk.example/a b"}};
  LinuxProcesses processes;
  for (const auto& r : requests) {
    auto h = processes.shellExecuteEx(r);
    ASSERT_TRUE(h) << r.file;
    EXPECT_TRUE(h->wait(10000));
  }
  EXPECT_EQ(readFile(bin.file("opened.txt")),
            "https://vesk.example/member.php?mod=register\nhttp://vesk.example/a b\n");

  TempDir empty;
  EnvGuard::set("PATH", empty.str().c_str());
  EXPECT_FALSE(processes.shellExecute(requests[0]));  // no xdg-open on this machine
}

}  // namespace
}  // namespace vesk::platform
