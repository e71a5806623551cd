#pragma once
// A Dispatcher whose posted calls wait in a queue until the test runs them on its own thread, as
// the UI thread would run them inside a message pump.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/Dispatcher.h"

namespace vesk::test {

class QueueDispatcher : public platform::Dispatcher {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs posted calls until pred holds; false when it did not within maxMs (a bound on waiting
  // for another thread, not a timer).
  bool runUntil(const std::function<bool()>& pred, int maxMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    std::unique_lock lock(mu_);
    while (!pred()) {
      if (queue_.empty() && !cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
    return true;
  }
  // Runs what is queued now.
  void runPending() {
    std::unique_lock lock(mu_);
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace vesk::test
