#pragma once
// The requests of the system to end the program (on Linux: SIGTERM, SIGINT, SIGHUP; on Windows:
// console control events and the end of the session). While a watch stands they no longer end
// the process: each is handed to the program's message loop, which closes the windows the way
// the user would, so a live connection is taken down first.
#include <functional>
#include <memory>

#include "platform/Dispatcher.h"

namespace vesk::platform {

// Ends the watch when it goes: the system's own handling of the requests is back.
class SignalWatch {
 public:
  virtual ~SignalWatch() = default;
};

class Signals {
 public:
  virtual ~Signals() = default;
  // One watch at a time. onEndRequest runs through dispatcher (on its thread, inside a pump)
  // with the number of the request, once for each request that arrives. A request that comes
  // while the previous one still waits for the loop ends the process the system's way (the
  // program does not answer).
  virtual std::unique_ptr<SignalWatch> watch(Dispatcher& dispatcher,
                                             std::function<void(int)> onEndRequest) = 0;
};

}  // namespace vesk::platform
