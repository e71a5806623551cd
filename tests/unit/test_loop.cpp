// The message loops: virtual time, timers, re-entrant pumping, hand-overs from worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/Form.h"
#include "ui/Loops.h"

using namespace vesk::ui;

TEST(VirtualLoop, TimersFireOnVirtualTimeAndCoalesce) {
  VirtualLoop loop;
  std::vector<std::int64_t> ticks;
  Timer t("t", loop, 1000, true);
  t.onTimer = [&] { ticks.push_back(loop.now()); };
  loop.runFor(3500);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 2000, 3000}));

  // A handler that blocks (sleeps) for 3 intervals: the overdue timer fires once, not three times.
  ticks.clear();
  t.onTimer = [&] {
    ticks.push_back(loop.now());
    if (ticks.size() == 1) loop.sleep(3000);
  };
  loop.runFor(5000);
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_EQ(ticks[1] - ticks[0], 3000);
}

TEST(VirtualLoop, NestedPumpRunsOtherHandlersInsideAWaitLoop) {
  // A long operation waits in 100 ms steps, pumping; a click scripted at 350 ms ends it.
  VirtualLoop loop;
  bool cancel = false;
  loop.postDelayed(350, [&] { cancel = true; });
  std::int64_t endedAt = -1;
  loop.post([&] {
    while (!cancel) {
      loop.processMessages();
      loop.sleep(100);
    }
    endedAt = loop.now();
  });
  loop.runFor(1000);
  // The click is delivered by the pump at 400; the step's sleep ends at 500.
  EXPECT_EQ(endedAt, 500);
}

TEST(VirtualLoop, TimerTicksNestedInsideItsOwnHandler) {
  VirtualLoop loop;
  Timer t("t", loop, 1000, true);
  int depth = 0, maxDepth = 0, count = 0;
  t.onTimer = [&] {
    ++count;
    maxDepth = std::max(maxDepth, ++depth);
    if (count == 1)
      for (int i = 0; i < 25; ++i) {
        loop.processMessages();
        loop.sleep(100);
      }
    --depth;
  };
  loop.runFor(1500);
  EXPECT_EQ(maxDepth, 2);  // the second tick ran inside the first
  EXPECT_GE(count, 3);
}

TEST(VirtualLoop, WorkerHandOversRunOnTheLoopThread) {
  VirtualLoop loop;
  std::atomic<int> results{0};
  std::thread::id uiThread = std::this_thread::get_id();
  bool allOnUi = true;
  std::vector<std::thread> workers;
  for (int i = 0; i < 10; ++i) {
    loop.workerStarted();
    workers.emplace_back([&] {
      bool ok = loop.synchronize([&] {
        allOnUi = allOnUi && std::this_thread::get_id() == uiThread;
        ++results;
      });
      EXPECT_TRUE(ok);
      loop.workerFinished();
    });
  }
  EXPECT_TRUE(loop.runUntil([&] { return results == 10; }, 1000));
  for (auto& w : workers) w.join();
  EXPECT_TRUE(allOnUi);
}

TEST(VirtualLoop, ShutdownReleasesWaitingWorkers) {
  auto loop = std::make_unique<VirtualLoop>();
  std::atomic<bool> ran{false};
  std::atomic<int> result{-1};
  std::thread w([&] { result = loop->synchronize([&] { ran = true; }) ? 1 : 0; });
  // Whether the hand-over is queued before or after the shutdown, it must not run nor block.
  loop->shutdown();
  w.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, 0);
}

TEST(PlainLoop, WaitReturnsOnAPostFromAnotherThread) {
  PlainLoop loop;
  bool got = false;
  std::thread t([&] { loop.post([&] { got = true; }); });
  // Bounded by a long limit; it must return as soon as the post arrives.
  for (int i = 0; i < 100 && !got; ++i) loop.waitMessages(60000);
  t.join();
  EXPECT_TRUE(got);
}

TEST(PlainLoop, RunEndsOnQuitFromATimer) {
  PlainLoop loop;
  int n = 0;
  Timer t("t", loop, 10, true);
  t.onTimer = [&] {
    if (++n == 3) loop.quit();
  };
  loop.run();
  EXPECT_EQ(n, 3);
}
