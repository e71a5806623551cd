#pragma once
// Starting programs, waiting for them and the shell's "open".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {

enum class ShowCommand { Hide = 0, ShowNormal = 1, Show = 5 };

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // Waits up to timeoutMs for the process to end; true when it has ended.
  virtual bool wait(int timeoutMs) = 0;
  virtual bool terminate(int exitCode) = 0;
  // Asks the process to end on its own terms (SIGTERM on Linux: the program may clean up first);
  // true when the request was delivered. Where a system has no such request it is terminate(0).
  virtual bool askToEnd() { return terminate(0); }
  // Exit code once ended; -1 before that (and always for a process opened by id).
  virtual int exitCode() const = 0;
  virtual long pid() const = 0;
  // The last component of the program file it runs ("openvpn", "openvpn.exe"); empty when it
  // cannot be told.
  virtual std::string imageName() const { return {}; }
  // When it started, in the system's own unit (Linux: clock ticks after boot; Windows: its
  // creation time): two processes that had one id in turn differ here. 0 when unknown.
  virtual std::uint64_t startTime() const { return 0; }
};

struct ShellRequest {
  std::string verb;        // "" or "open"
  std::string file;        // program, document or "Explorer.exe"
  std::string parameters;  // one command-line string, Windows quoting rules
  std::string directory;   // working directory, "" for the current one
  ShowCommand show = ShowCommand::ShowNormal;
  // When not empty: the program's arguments as they stand, and `parameters` is not used. No
  // shell and no splitting sees them (a Windows backend quotes them into one command line).
  std::vector<std::string> arguments;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // ShellExecute: fire and forget; true when something was started or opened.
  virtual bool shellExecute(const ShellRequest& request) = 0;
  // ShellExecuteEx with SEE_MASK_NOCLOSEPROCESS: null when the start failed.
  virtual std::unique_ptr<ProcessHandle> shellExecuteEx(const ShellRequest& request) = 0;
  // A running process this program need not have started, by its id (OpenProcess with the
  // rights to wait for and end it). While the handle lives, the id cannot come to name another
  // process under it. Null when there is no such process or it cannot be opened.
  virtual std::unique_ptr<ProcessHandle> openProcess(long pid) {
    (void)pid;  // a system without the means opens nothing
    return nullptr;
  }
};

// Splits a Windows-style command line into arguments (quotes group, \" escapes a quote).
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace vesk::platform
