#pragma once
// SIGTERM, SIGINT and SIGHUP handed to the message loop. The handler only writes the signal's
// number into a pipe (all it may do); a thread of the watch reads the pipe and posts each number
// to the dispatcher, which wakes whichever loop runs (Qt's or the plain one). The thread plays
// the system's part of delivering the request as a message, like the emulated dial-up service's
// threads; it is joined when the watch ends. A second request that comes while the first has not
// reached the loop yet (the loop is blocked) ends the process as the system would.
#include "platform/Signals.h"

namespace vesk::platform {

class LinuxSignals : public Signals {
 public:
  std::unique_ptr<SignalWatch> watch(Dispatcher& dispatcher, std::function<void(int)> onEndRequest) override;
};

}  // namespace vesk::platform
