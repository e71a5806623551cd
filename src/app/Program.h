#pragma once
// The program's main block: single instance, the login window as main form, the message loop,
// the exit routines.
#include <memory>

#include "app/AppContext.h"
#include "platform/Signals.h"

namespace vesk::app {

enum class StartResult { Ran, AlreadyRunning, MutexFailed };

class Program {
 public:
  explicit Program(AppContext& ctx) : ctx_(ctx) {}
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Everything up to the running message loop: mutex, title, login window created and shown,
  // the system's requests to end the program (SIGTERM, SIGINT, SIGHUP) watched.
  // False when the process must end at once (another instance runs).
  StartResult start();
  // The system asks the program to end: the front window is closed as the user would close it
  // (the main window takes a live connection down first), and the program ends.
  void endRequested();
  // Runs the loop until the application terminates, then the exit routines.
  void runToEnd();
  // start() + runToEnd(); the process exit code.
  int run();

 private:
  AppContext& ctx_;
  // Requests that were posted before this object went find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<platform::SignalWatch> signalWatch_;
};

}  // namespace vesk::app
