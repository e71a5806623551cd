#include "net/PageLoader.h"

namespace vesk::net {

PageLoader::PageLoader(ui::MessageLoop& loop, std::string url, PageLimits limits, int totalMs,
                       const platform::CodePage& codePage, Done done)
    : loop_(loop) {
  deadline_ = loop_.startTimer(totalMs, [this] {
    loop_.stopTimer(deadline_);
    deadline_ = 0;
    cancel_->cancel();
  });
  loop_.workerStarted();
  thread_ = std::thread([this, url = std::move(url), limits, &codePage, done = std::move(done)]() mutable {
    WebPage page = fetchWebPage(url, limits, codePage, cancel_);
    auto alive = alive_;
    // Posted, never waited for: the window may be going away while the worker ends.
    loop_.post([this, alive, done = std::move(done), page = std::move(page)]() mutable {
      if (!*alive) return;
      finished_ = true;
      if (deadline_ != 0) loop_.stopTimer(deadline_);
      deadline_ = 0;
      done(std::move(page));
    });
    loop_.workerFinished();
  });
}

PageLoader::~PageLoader() {
  *alive_ = false;
  cancel_->cancel();
  if (thread_.joinable()) thread_.join();
  if (deadline_ != 0) loop_.stopTimer(deadline_);
}

}  // namespace vesk::net
