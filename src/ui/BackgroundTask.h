#pragma once
// The one way work leaves the UI thread: a BackgroundTask runs one piece of work on a thread of
// its own and hands results back by posting them to the message loop.
//
//  - start() (UI thread) announces the worker to the loop (workerStarted), so a virtual clock
//    waits for its hand-overs instead of running ahead; the thread's last act is workerFinished,
//    after its last post.
//  - Every run has its own alive token: posted calls run on the UI thread only while the run is
//    neither cancelled nor its task destroyed; later ones are dropped unrun. So a result never
//    lands in a window that stopped waiting for it.
//  - cancel() sets the token and calls the work's cancel hook at once (on the cancelling thread),
//    so a blocking call (an HTTP request, an ICMP wait) can be woken up.
//  - The thread is always joined: by join(), by the next start(), at the latest by the destructor
//    (which cancels first). No thread outlives its task; the loop must outlive the task.
//  - When no thread can be had, start() runs the work on the calling thread; its posts then run
//    at the next pump, as they would otherwise.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ui/MessageLoop.h"

namespace vesk::ui {

class BackgroundTask {
 public:
  // What the work sees of its task; used on the worker thread.
  class Worker {
   public:
    // The run has been cancelled (or its task is going away): stop as soon as possible.
    bool cancelled() const;
    // Runs fn on the UI thread at the next pump, unless the run is cancelled by then. Posts run in
    // the order they were made.
    void post(std::function<void()> fn) const;
    // fn runs once when the run is cancelled, on the cancelling thread (at once when it already
    // is). It must not block; it replaces an earlier hook.
    void onCancel(std::function<void()> fn) const;

   private:
    friend class BackgroundTask;
    struct Run;
    explicit Worker(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    std::shared_ptr<Run> run_;
  };
  using Work = std::function<void(Worker&)>;

  explicit BackgroundTask(MessageLoop& loop);
  // Cancels a run still going and joins its thread.
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // UI thread. Joins the previous run's thread first (it should have ended), then starts work.
  void start(Work work);
  // Drops the current run's later hand-overs and wakes its blocking call. Any thread, as long as
  // no start() runs meanwhile (start belongs to the UI thread).
  void cancel();
  // UI thread. Waits until the thread has ended; how long depends on the work's answer to
  // cancel(), which every work here gives within moments.
  void join();
  // Started and the work has not returned yet.
  bool running() const;
  // The work has returned and every call it posted has run or been dropped: nothing of the run is
  // left, and destroying the task loses nothing.
  bool finished() const;

 private:
  MessageLoop& loop_;
  std::shared_ptr<Worker::Run> run_;
  std::thread thread_;
};

}  // namespace vesk::ui
