/*
 * Runs fetchWebPage on the background task with a cancel token shared with a deadline timer, and
 * posts the page back so that the timer is stopped before done runs.
 */
#include "net/PageLoader.h"

namespace vesk::net {

PageLoader::PageLoader(ui::MessageLoop& loop, std::string url, PageLimits limits, int totalMs,
                       const platform::CodePage& codePage, Done done)
    : loop_(loop), task_(loop) {
  deadline_ = loop_.startTimer(totalMs, [this] {
    // The timer stops itself and zeroes deadline_, so the completion and the destructor skip
    // stopping it again.
    loop_.stopTimer(deadline_);
    deadline_ = 0;
    cancel_->cancel();
  });
  task_.start([this, url = std::move(url), limits, &codePage, cancel = cancel_,
               done = std::move(done)](ui::BackgroundTask::Worker& worker) mutable {
    worker.onCancel([cancel] { cancel->cancel(); });
    WebPage page = fetchWebPage(url, limits, codePage, cancel);
    worker.post([this, done = std::move(done), page = std::move(page)]() mutable {
      finished_ = true;
      if (deadline_ != 0) loop_.stopTimer(deadline_);
      deadline_ = 0;
      done(std::move(page));
    });
  });
}

PageLoader::~PageLoader() {
  task_.cancel();
  task_.join();
  if (deadline_ != 0) loop_.stopTimer(deadline_);
}

}  // namespace vesk::net
