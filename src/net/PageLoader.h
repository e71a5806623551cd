#pragma once
// Loads one web page (fetchWebPage) on a worker thread and hands it to the UI thread. The whole
// load, images included, has a time limit on the message loop's clock; when it passes, the
// running request is cancelled and what has arrived is handed over (a page without its page
// text counts as failed).
#include <functional>
#include <memory>
#include <string>
#include "net/WebPage.h"
#include "ui/BackgroundTask.h"
#include "ui/MessageLoop.h"

namespace vesk::net {

class PageLoader {
 public:
  using Done = std::function<void(WebPage page)>;

  // Starts at once. done runs once, on the UI thread, inside a pump. The loop and the code page
  // must outlive the loader.
  PageLoader(ui::MessageLoop& loop, std::string url, PageLimits limits, int totalMs,
             const platform::CodePage& codePage, Done done);
  // Cancels a running load and joins its thread; done does not run after this.
  ~PageLoader();
  PageLoader(const PageLoader&) = delete;
  PageLoader& operator=(const PageLoader&) = delete;

  bool finished() const { return finished_; }

 private:
  ui::MessageLoop& loop_;
  // The deadline cancels only the request: what has arrived by then is still handed over.
  std::shared_ptr<HttpCancel> cancel_ = std::make_shared<HttpCancel>();
  ui::TimerId deadline_ = 0;
  bool finished_ = false;
  ui::BackgroundTask task_;  // last: joined before the members its work uses go
};

// Time limit of a whole page load with its images.
inline constexpr int kPageLoadTotalMs = 30000;

}  // namespace vesk::net
