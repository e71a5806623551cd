#pragma once
// The program's main block: single instance, the login window as main form, the message loop,
// the exit routines.
#include "app/AppContext.h"

namespace vesk::app {

enum class StartResult { Ran, AlreadyRunning, MutexFailed };

class Program {
 public:
  explicit Program(AppContext& ctx) : ctx_(ctx) {}
  // Everything up to the running message loop: mutex, title, login window created and shown.
  // False when the process must end at once (another instance runs).
  StartResult start();
  // Runs the loop until the application terminates, then the exit routines.
  void runToEnd();
  // start() + runToEnd(); the process exit code.
  int run();

 private:
  AppContext& ctx_;
};

}  // namespace vesk::app
