#pragma once
// Shared helpers for the tests.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace vesk::ui {
class MessageLoop;
}

namespace vesk::test {

// A fresh directory under the system temp dir, removed with everything in it at scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Code page 936 as the program converts it (iconv): one for the whole test program.
const platform::CodePage& cp936();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// The program's working directory inside the temporary directory temp, for this user.
std::string workDirIn(const std::string& temp);
// Directory of the built programs (build/bin).
std::string binDir();
std::string sourceDir();
// This process's PATH (/usr/bin:/bin when unset) with /usr/sbin and /sbin added, where openvpn lives.
std::string pathWithSbin();
// Threads of this process now.
int threadCount();

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // value null: unset.
  static void set(const char* name, const char* value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct CommandResult {
  int status = -1;     // exit code; -1 when it could not run or was killed
  std::string output;  // stdout and stderr together
  bool ok() const { return status == 0; }
};

// Runs a program (PATH lookup) with `input` on its stdin; gives up after timeoutMs and kills it.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         int timeoutMs = 30000);
// Waits for the child pid to end (again when a signal interrupts the wait) and reaps it; returns
// its wait status (0 when it could not be waited for).
int reapChild(pid_t pid);
// Splits a command line at blanks (no quoting: lab commands do not need it).
std::vector<std::string> splitArgs(const std::string& line);

// Pumps loop as the program does while it waits (blocking until something is pending, never
// spinning) until pred() holds; false when it did not within maxMs of the loop's time. For work
// of other threads (real time on a PlainLoop), not for the program's own timers.
bool pumpUntil(ui::MessageLoop& loop, const std::function<bool()>& pred, int maxMs);

}  // namespace vesk::test
