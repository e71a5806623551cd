#pragma once
// Hands a call to the user-interface thread (the message loop implements it). Message windows
// (platform/MessageWindow.h), to which the dial-up service posts its notifications, deliver
// through it.
#include <functional>

namespace vesk::platform {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Thread-safe; fn runs later on the UI thread inside a message pump.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace vesk::platform
