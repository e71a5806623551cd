#include "platform/MessageWindow.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace vesk::platform {

struct DispatchedWindow::State {
  std::atomic<bool> alive{true};
  // Touched on the dispatcher's thread only (or released with the state). A message holds its own
  // reference while it runs, so a procedure that destroys its window finishes safely.
  std::shared_ptr<const WindowProc> proc;
};

DispatchedWindow::DispatchedWindow(Dispatcher& dispatcher, WindowProc proc)
    : dispatcher_(dispatcher), state_(std::make_shared<State>()) {
  state_->proc = std::make_shared<const WindowProc>(std::move(proc));
}

DispatchedWindow::~DispatchedWindow() {
  // Only marks the window destroyed: the last reference may go on a service's thread (a poster
  // that held it for a moment), and the procedure is touched on the dispatcher's thread only. It
  // is released with the state, after the last pending message; destroy() releases it at once.
  state_->alive = false;
}

bool DispatchedWindow::postMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!state_->alive) return false;
  dispatcher_.post([state = state_, msg, wParam, lParam] {
    if (!state->alive) return;  // destroyed while the message was pending
    std::shared_ptr<const WindowProc> proc = state->proc;
    if (proc && *proc) {
      // A posted message's result goes nowhere, as with PostMessage.
      (void)(*proc)(msg, wParam, lParam);
    }
  });
  return true;
}

void DispatchedWindow::destroy() {
  state_->alive = false;
  state_->proc.reset();
}

bool DispatchedWindow::destroyed() const {
  return !state_->alive;
}

std::uint32_t registerWindowMessage(std::string_view name) {
  constexpr std::uint32_t kFirst = 0xC000;
  constexpr std::uint32_t kLast = 0xFFFF;
  if (name.empty()) return 0;
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static std::mutex mu;
  static std::map<std::string, std::uint32_t> table;
  std::lock_guard lk(mu);
  auto it = table.find(key);
  if (it != table.end()) return it->second;
  std::uint32_t next = kFirst + static_cast<std::uint32_t>(table.size());
  if (next > kLast) return 0;
  table.emplace(std::move(key), next);
  return next;
}

}  // namespace vesk::platform
