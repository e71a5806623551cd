#pragma once
// Message loops without a toolkit: the plain loop of the terminal front end (real time) and the
// virtual-time loop of the tests (sleep advances a clock; timers fire in milliseconds of real time,
// deterministically).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/MessageLoop.h"

namespace vesk::ui {

class BasicLoop : public MessageLoop {
 public:
  BasicLoop();
  ~BasicLoop() override;

  void processMessages() override;
  void waitMessages(int maxMs) override;
  void post(std::function<void()> fn) override;
  bool synchronize(std::function<void()> fn) override;
  TimerId startTimer(int intervalMs, std::function<void()> onTick) override;
  void stopTimer(TimerId id) override;
  void run() override;
  void quit() override;
  bool quitting() const override { return quit_; }
  void workerStarted() override { ++workers_; }
  void workerFinished() override;

  // One-shot call after delayMs (a scripted user action on the virtual loop).
  TimerId postDelayed(int delayMs, std::function<void()> fn);
  // Refuses further hand-overs: waiting workers are released (synchronize returns false).
  void shutdown();
  int activeWorkers() const { return workers_; }
  // Re-arms a loop that quit, so a test can run it again.
  void resetQuit() { quit_ = false; }

 protected:
  struct TimerRec {
    int interval = 0;
    std::int64_t due = 0;
    bool oneShot = false;
    std::shared_ptr<std::function<void()>> fn;
  };
  // Time of the next due timer, or -1 when none.
  std::int64_t nextDue() const;
  bool hasPosted() const;
  // Blocks (real time) until a post arrives or the deadline (real steady ms) passes; with
  // whileWorkers, also until the last announced worker has finished.
  void blockForPost(std::int64_t realDeadlineMs, bool whileWorkers = false);
  static std::int64_t realNow();

  struct Posted {
    std::function<void()> fn;
    bool handOver = false;  // a worker waits on it in synchronize
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Posted> queue_;
  std::map<TimerId, TimerRec> timers_;
  TimerId nextTimer_ = 1;
  std::atomic<bool> quit_{false};
  std::atomic<bool> shutdown_{false};
  std::atomic<int> workers_{0};
  std::thread::id uiThread_;
};

class PlainLoop : public BasicLoop {
 public:
  void sleep(int ms) override;
  std::int64_t now() const override { return realNow(); }
  void run() override;
  void waitMessages(int maxMs) override;
};

class VirtualLoop : public BasicLoop {
 public:
  void sleep(int ms) override;
  std::int64_t now() const override { return clock_; }
  void run() override;
  void waitMessages(int maxMs) override;

  // Runs until virtual time has advanced by ms (timers fire on the way).
  void runFor(int ms);
  // Runs until pred() holds or maxMs of virtual time have passed; true when pred() held.
  bool runUntil(const std::function<bool()>& pred, int maxMs);
  // Real-time bound for waiting on worker threads when nothing else can happen.
  int workerWaitRealMs = 20000;

 private:
  // Advances to the next event no later than limit; false when nothing can happen before it.
  bool step(std::int64_t limit);
  std::atomic<std::int64_t> clock_{0};
};

}  // namespace vesk::ui
