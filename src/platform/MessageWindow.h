#pragma once
// Posted window messages: a hidden window with a window procedure (an HWND), PostMessage, and
// RegisterWindowMessage. A service that reports asynchronously (the dial-up service) posts its
// notifications to a window its caller made; they run on the caller's thread, inside a pump.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/Dispatcher.h"

namespace vesk::platform {

using WindowProc =
    std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)>;

// A window that takes posted messages. Services hold it through a weak_ptr: once its owner has
// destroyed it, posting fails and nothing runs, as with PostMessage to a destroyed window.
class MessageWindow {
 public:
  virtual ~MessageWindow() = default;
  // Thread-safe. False when the window has been destroyed.
  virtual bool postMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// A message-only window whose messages run through a Dispatcher (the program's message loop).
// Created and destroyed (destroy()) on the dispatcher's thread; the object itself may be released
// on any thread, since a poster holds it while it posts. A message posted before destroy() and
// still pending then is dropped; the procedure may destroy its own window.
class DispatchedWindow : public MessageWindow {
 public:
  DispatchedWindow(Dispatcher& dispatcher, WindowProc proc);
  ~DispatchedWindow() override;
  DispatchedWindow(const DispatchedWindow&) = delete;
  DispatchedWindow& operator=(const DispatchedWindow&) = delete;

  bool postMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  void destroy();
  bool destroyed() const;

 private:
  struct State;
  Dispatcher& dispatcher_;
  std::shared_ptr<State> state_;
};

// RegisterWindowMessage: the same name (without regard to ASCII letter case) gives the same number
// in 0xC000..0xFFFF for the whole process; 0 when the name is empty or no number is left.
std::uint32_t registerWindowMessage(std::string_view name);

}  // namespace vesk::platform
