#pragma once
// The one place where the program waits. Handlers may pump re-entrantly (a cancel click runs
// nested inside a connect's wait loop).
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/Dispatcher.h"

namespace vesk::ui {

using TimerId = std::uint64_t;

class MessageLoop : public platform::Dispatcher {
 public:
  ~MessageLoop() override = default;

  // Runs what is pending once: posted calls, due timers, hand-overs from worker threads
  // (and, in the Qt skin, Qt's own events).
  virtual void processMessages() = 0;
  // Like processMessages, but first blocks until something is pending or maxMs have passed.
  // The way to wait without spinning.
  virtual void waitMessages(int maxMs) = 0;
  // Sleeps without processing messages (on the virtual loop: advances the clock).
  virtual void sleep(int ms) = 0;
  // Milliseconds on a steady clock.
  virtual std::int64_t now() const = 0;

  // Thread-safe.
  void post(std::function<void()> fn) override = 0;
  // From a worker thread: runs fn on the UI thread and blocks until it has run. Returns false
  // (without running fn) when the loop has been shut down.
  virtual bool synchronize(std::function<void()> fn) = 0;

  // Repeating timer; the handler runs inside a pump. Ticks coalesce like WM_TIMER: an overdue
  // timer fires once, then is due again one interval later.
  virtual TimerId startTimer(int intervalMs, std::function<void()> onTick) = 0;
  virtual void stopTimer(TimerId id) = 0;

  // Runs until quit(); quit may be called from a handler.
  virtual void run() = 0;
  virtual void quit() = 0;
  virtual bool quitting() const = 0;

  // Worker threads that will hand over results announce themselves, so that a virtual clock
  // does not run ahead of them while they work.
  virtual void workerStarted() {}
  virtual void workerFinished() {}
};

}  // namespace vesk::ui
