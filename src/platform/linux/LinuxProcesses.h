#pragma once
// Starting programs on Linux for requests written in Windows terms.
//
// What a request becomes:
//  - "Explorer.exe" with one http(s) URL as its parameter, or an http(s) URL as the file:
//    xdg-open URL, detached (false when xdg-open is not installed);
//  - "regsvr32.exe": component registration does not exist here; nothing runs, the request is
//    logged and answered as done;
//  - an executable file (absolute, or found in the request's directory, the working directory
//    or PATH): started with posix_spawn, with the request's argument vector as it stands, else
//    its parameters split by the Windows rules; the request's directory as working directory,
//    stdin from /dev/null, and for a hidden window stdout and stderr to /dev/null. askToEnd is
//    SIGTERM, terminate SIGKILL;
//  - anything else (a script for another system, a document): nothing runs, false.
// Handles of started programs tell their image name and start time as opened ones do (below).
#include "platform/Processes.h"

namespace vesk::platform {

class LinuxProcesses : public Processes {
 public:
  bool shellExecute(const ShellRequest& request) override;
  std::unique_ptr<ProcessHandle> shellExecuteEx(const ShellRequest& request) override;
  // Through a pidfd (Linux 5.3): null without one. askToEnd is SIGTERM, terminate SIGKILL, both
  // sent through the pidfd; wait polls it. The image name is the last component of
  // /proc/<pid>/exe (" (deleted)" dropped), else /proc/<pid>/comm; the start time is field 22
  // of /proc/<pid>/stat.
  std::unique_ptr<ProcessHandle> openProcess(long pid) override;
};

}  // namespace vesk::platform
