/*
 * Polls the process without blocking and pumps the loop between polls, timing maxMs on the loop's
 * own clock.
 */
#include "ui/ProcessWait.h"

namespace vesk::ui {

bool waitForProcessEnd(MessageLoop& loop, platform::ProcessHandle& process, int maxMs, int stepMs) {
  const std::int64_t start = loop.now();
  while (!process.wait(0)) {
    if (loop.quitting() || loop.now() - start >= maxMs) return false;
    loop.waitMessages(stepMs);
  }
  return true;
}

}  // namespace vesk::ui
