#include "ui/Loops.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <future>
#include <vector>

namespace vesk::ui {

std::int64_t BasicLoop::realNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

BasicLoop::BasicLoop() : uiThread_(std::this_thread::get_id()) {}

BasicLoop::~BasicLoop() {
  shutdown();
}

void BasicLoop::post(std::function<void()> fn) {
  // Notified under the lock: once a poster has let go of the mutex it touches the loop no more,
  // so a loop being destroyed (which takes the mutex first) is never notified afterwards.
  std::lock_guard lk(mu_);
  queue_.push_back({std::move(fn), false});
  cv_.notify_all();
}

bool BasicLoop::synchronize(std::function<void()> fn) {
  if (std::this_thread::get_id() == uiThread_) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto fut = done->get_future();
  {
    std::lock_guard lk(mu_);
    if (shutdown_) return false;
    queue_.push_back({[done, fn = std::move(fn), this]() mutable {
                        if (shutdown_) {
                          done->set_value(false);
                          return;
                        }
                        fn();
                        done->set_value(true);
                      },
                      true});
  }
  cv_.notify_all();
  return fut.get();
}

void BasicLoop::shutdown() {
  std::deque<Posted> pending;
  {
    std::lock_guard lk(mu_);
    if (shutdown_) return;
    shutdown_ = true;
    pending.swap(queue_);
  }
  // Hand-overs release their worker with false; other pending calls are dropped unrun.
  for (auto& p : pending)
    if (p.handOver) p.fn();
  cv_.notify_all();
}

void BasicLoop::workerFinished() {
  // Under the lock: a waiter that has just seen a worker running must not miss the wake-up.
  std::lock_guard lk(mu_);
  --workers_;
  cv_.notify_all();
}

TimerId BasicLoop::startTimer(int intervalMs, std::function<void()> onTick) {
  std::lock_guard lk(mu_);
  TimerId id = nextTimer_++;
  timers_[id] = TimerRec{intervalMs, now() + intervalMs, false,
                         std::make_shared<std::function<void()>>(std::move(onTick))};
  cv_.notify_all();
  return id;
}

TimerId BasicLoop::postDelayed(int delayMs, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  TimerId id = nextTimer_++;
  timers_[id] =
      TimerRec{delayMs, now() + delayMs, true, std::make_shared<std::function<void()>>(std::move(fn))};
  cv_.notify_all();
  return id;
}

void BasicLoop::stopTimer(TimerId id) {
  std::lock_guard lk(mu_);
  timers_.erase(id);
}

std::int64_t BasicLoop::nextDue() const {
  std::int64_t best = -1;
  for (const auto& [id, t] : timers_)
    if (best < 0 || t.due < best) best = t.due;
  return best;
}

bool BasicLoop::hasPosted() const {
  return !queue_.empty();
}

void BasicLoop::processMessages() {
  // Posted calls pending at entry (calls posted meanwhile wait for the next pass, so a handler
  // that posts to itself cannot starve the rest).
  std::size_t n;
  {
    std::lock_guard lk(mu_);
    n = queue_.size();
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) break;
      fn = std::move(queue_.front().fn);
      queue_.pop_front();
    }
    fn();
  }
  // Due timers, earliest first. Each is rescheduled before its handler runs, so a nested pump
  // inside the handler sees it due again only one interval later.
  std::vector<std::pair<std::int64_t, TimerId>> due;
  {
    std::lock_guard lk(mu_);
    std::int64_t t = now();
    for (const auto& [id, rec] : timers_)
      if (rec.due <= t) due.emplace_back(rec.due, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, id] : due) {
    std::shared_ptr<std::function<void()>> fn;
    {
      std::lock_guard lk(mu_);
      auto it = timers_.find(id);
      if (it == timers_.end() || it->second.due > now()) continue;
      fn = it->second.fn;
      if (it->second.oneShot)
        timers_.erase(it);
      else
        it->second.due = now() + it->second.interval;
    }
    (*fn)();
  }
}

void BasicLoop::blockForPost(std::int64_t realDeadlineMs, bool whileWorkers) {
  std::unique_lock lk(mu_);
  while (queue_.empty() && !quit_ && !shutdown_ && (!whileWorkers || workers_ > 0)) {
    std::int64_t left = realDeadlineMs - realNow();
    if (left <= 0) break;
    cv_.wait_for(lk, std::chrono::milliseconds(left));
  }
}

void BasicLoop::waitMessages(int maxMs) {
  processMessages();
  (void)maxMs;
}

void BasicLoop::run() {}

void BasicLoop::quit() {
  quit_ = true;
  cv_.notify_all();
}

// ---- real time ----

void PlainLoop::sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void PlainLoop::waitMessages(int maxMs) {
  {
    std::unique_lock lk(mu_);
    std::int64_t deadline = realNow() + std::max(0, maxMs);
    std::int64_t nd = nextDue();
    if (nd >= 0 && nd < deadline) deadline = nd;
    while (queue_.empty() && !quit_) {
      std::int64_t left = deadline - realNow();
      if (left <= 0) break;
      cv_.wait_for(lk, std::chrono::milliseconds(left));
    }
  }
  processMessages();
}

void PlainLoop::run() {
  while (!quit_) {
    processMessages();
    if (quit_) break;
    std::unique_lock lk(mu_);
    while (queue_.empty() && !quit_) {
      std::int64_t nd = nextDue();
      if (nd < 0) {
        cv_.wait(lk);
      } else {
        std::int64_t left = nd - realNow();
        if (left <= 0) break;
        cv_.wait_for(lk, std::chrono::milliseconds(left));
      }
    }
  }
}

// ---- virtual time ----

namespace {
constexpr std::int64_t kForever = INT64_MAX / 4;
}

void VirtualLoop::sleep(int ms) {
  if (ms > 0) clock_ += ms;
}

bool VirtualLoop::step(std::int64_t limit) {
  {
    std::lock_guard lk(mu_);
    if (!queue_.empty()) return true;
  }
  // Workers are computing real results: wait for their hand-over before time moves on.
  if (workers_ > 0) {
    blockForPost(realNow() + workerWaitRealMs, true);
    std::lock_guard lk(mu_);
    if (!queue_.empty()) return true;
  }
  std::int64_t nd;
  {
    std::lock_guard lk(mu_);
    nd = nextDue();
  }
  if (nd < 0 || nd > limit) {
    if (limit < kForever && clock_ < limit) clock_ = limit;
    return false;
  }
  if (nd > clock_) clock_ = nd;
  return true;
}

void VirtualLoop::waitMessages(int maxMs) {
  step(clock_ + std::max(0, maxMs));
  processMessages();
}

void VirtualLoop::runFor(int ms) {
  std::int64_t limit = clock_ + ms;
  while (!quit_) {
    processMessages();
    if (quit_ || !step(limit)) break;
  }
  processMessages();
  if (clock_ < limit) clock_ = limit;
}

bool VirtualLoop::runUntil(const std::function<bool()>& pred, int maxMs) {
  std::int64_t limit = clock_ + maxMs;
  while (true) {
    processMessages();
    if (pred()) return true;
    if (quit_) return pred();
    if (!step(limit)) {
      processMessages();
      return pred();
    }
  }
}

void VirtualLoop::run() {
  // Until quit, or until nothing at all can happen any more (a test would hang otherwise).
  while (!quit_) {
    processMessages();
    if (quit_) break;
    if (!step(kForever)) break;
  }
}

}  // namespace vesk::ui
