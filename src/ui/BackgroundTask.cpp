#include "ui/BackgroundTask.h"

#include <system_error>
#include <utility>

namespace vesk::ui {

// One run's shared state: the alive token the posted calls check, and the cancel hook. Held by
// the task, the worker and every call still queued, so none of them outlives it.
struct BackgroundTask::Worker::Run {
  explicit Run(MessageLoop& l) : loop(l) {}
  MessageLoop& loop;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ended{false};
  std::atomic<int> pending{0};  // posted calls not yet run or dropped
  std::mutex mu;
  std::function<void()> cancelHook;  // under mu
};

bool BackgroundTask::Worker::cancelled() const {
  return run_->cancelled.load();
}

void BackgroundTask::Worker::post(std::function<void()> fn) const {
  ++run_->pending;
  run_->loop.post([run = run_, fn = std::move(fn)] {
    if (!run->cancelled.load()) fn();
    --run->pending;
  });
}

void BackgroundTask::Worker::onCancel(std::function<void()> fn) const {
  std::lock_guard lk(run_->mu);
  if (run_->cancelled.load()) {
    fn();
    return;
  }
  run_->cancelHook = std::move(fn);
}

BackgroundTask::BackgroundTask(MessageLoop& loop) : loop_(loop) {}

BackgroundTask::~BackgroundTask() {
  cancel();
  join();
}

void BackgroundTask::start(Work work) {
  join();
  auto run = std::make_shared<Worker::Run>(loop_);
  run_ = run;
  // Announced here, on the UI thread: a virtual clock must not move on before the thread runs.
  loop_.workerStarted();
  auto body = [run, work = std::move(work)] {
    Worker worker(run);
    work(worker);
    run->ended = true;
    // After the last post: from here on the worker touches nothing but the loop, which outlives
    // the task, and the task joins this thread before it goes.
    run->loop.workerFinished();
  };
  try {
    thread_ = std::thread(body);
  } catch (const std::system_error&) {
    body();  // no thread to be had: the work blocks the calling thread instead
  }
}

void BackgroundTask::cancel() {
  std::shared_ptr<Worker::Run> run = run_;
  if (!run) return;
  std::lock_guard lk(run->mu);
  if (run->cancelled.exchange(true)) return;
  if (run->cancelHook) run->cancelHook();
  run->cancelHook = nullptr;
}

void BackgroundTask::join() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundTask::running() const {
  return run_ && !run_->ended.load();
}

bool BackgroundTask::finished() const {
  return !run_ || (run_->ended.load() && run_->pending.load() == 0);
}

}  // namespace vesk::ui
