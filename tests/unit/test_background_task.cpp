// The background task: hand-overs by post, cancellation that reaches blocking work, joined threads,
// and a virtual clock that waits for real work.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "ui/BackgroundTask.h"
#include "ui/Loops.h"

using namespace vesk;
using ui::BackgroundTask;

namespace {

// Work that blocks until its cancel hook releases it (as an HTTP request's wait is woken up).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  // Bounded: a hook that never comes fails the test instead of hanging it.
  bool wait() {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered; });
  }
};

}  // namespace

TEST(BackgroundTask, PostsRunOnTheUiThreadInOrderWhileTheClockWaits) {
  ui::VirtualLoop loop;
  const auto uiThread = std::this_thread::get_id();
  std::vector<int> got;
  bool onUi = true;
  BackgroundTask task(loop);
  task.start([&](BackgroundTask::Worker& w) {
    for (int i = 0; i < 5; ++i)
      w.post([&, i] {
        onUi = onUi && std::this_thread::get_id() == uiThread;
        got.push_back(i);
      });
  });
  ASSERT_TRUE(loop.runUntil([&] { return got.size() == 5; }, 1000));
  EXPECT_EQ(loop.now(), 0);  // no virtual time passed while the worker ran
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(onUi);
  task.join();
  EXPECT_FALSE(task.running());
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(loop.activeWorkers(), 0);
}

TEST(BackgroundTask, FinishedOnlyOnceItsPostsHaveRun) {
  ui::VirtualLoop loop;
  BackgroundTask task(loop);
  int ran = 0;
  task.start([&](BackgroundTask::Worker& w) { w.post([&] { ++ran; }); });
  task.join();
  EXPECT_FALSE(task.running());
  EXPECT_FALSE(task.finished());  // the result still waits in the queue
  loop.processMessages();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(task.finished());
}

TEST(BackgroundTask, CancelWakesTheWorkAndDropsItsLaterPosts) {
  struct Case {
    const char* name;
    bool destroyInstead;  // the owner goes away instead of calling cancel
  };
  for (const Case c : {Case{"cancel and join", false}, Case{"destroy", true}}) {
    SCOPED_TRACE(c.name);
    ui::VirtualLoop loop;
    Gate gate;
    bool workReturned = false, released = false;
    int shown = 0;
    std::thread([] {}).join();  // a sanitizer's runtime starts a thread of its own with the first one
    const int threadsBefore = test::threadCount();
    {
      BackgroundTask task(loop);
      task.start([&](BackgroundTask::Worker& w) {
        w.onCancel([&] { gate.release(); });
        released = gate.wait();
        w.post([&] { ++shown; });
        workReturned = true;
      });
      gate.waitEntered();
      if (!c.destroyInstead) {
        task.cancel();
        task.join();
        EXPECT_TRUE(workReturned);
      }
    }
    // Joined: the thread is gone and the work ran to its end, released by the hook.
    EXPECT_TRUE(workReturned);
    EXPECT_TRUE(released);
    EXPECT_EQ(test::threadCount(), threadsBefore);
    EXPECT_EQ(loop.activeWorkers(), 0);
    loop.runFor(100);
    EXPECT_EQ(shown, 0);
  }
}

TEST(BackgroundTask, AHookSetAfterTheCancelRunsAtOnce) {
  ui::VirtualLoop loop;
  BackgroundTask task(loop);
  Gate cancelled;
  bool hookRan = false;
  task.start([&](BackgroundTask::Worker& w) {
    cancelled.wait();  // the task is cancelled before the work gets to its hook
    w.onCancel([&] { hookRan = true; });
    EXPECT_TRUE(w.cancelled());
  });
  task.cancel();
  cancelled.release();
  task.join();
  EXPECT_TRUE(hookRan);
}

TEST(BackgroundTask, RestartsAfterARunEnded) {
  ui::VirtualLoop loop;
  BackgroundTask task(loop);
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    task.start([&, i](BackgroundTask::Worker& w) { w.post([&, i] { got.push_back(i); }); });
    ASSERT_TRUE(loop.runUntil([&] { return got.size() == static_cast<std::size_t>(i + 1); }, 1000));
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}
