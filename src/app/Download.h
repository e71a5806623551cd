#pragma once
// TDownload: one transfer on a background task. Its reports reach the UI thread through the loop;
// a report for a transfer that was cancelled or destroyed is dropped.
#include <cstdint>
#include <functional>
#include <string>

#include "net/Http.h"
#include "ui/BackgroundTask.h"

namespace vesk::app {

class TDownload {
 public:
  // (total announced, bytes so far, still busy, destination written)
  using Report = std::function<void(std::int64_t, std::int64_t, bool, bool)>;

  // Starts at once. report runs on the UI thread, in order, the last one with busy = false.
  TDownload(ui::MessageLoop& loop, std::string url, std::string dest, net::HttpOptions options,
            Report report);
  // Cancels a running transfer and waits for its thread; reports still queued are dropped.
  ~TDownload() = default;
  TDownload(const TDownload&) = delete;
  TDownload& operator=(const TDownload&) = delete;

  // Ends the transfer at once (the request is woken up); no report follows.
  void cancel() { task_.cancel(); }
  bool finished() const { return task_.finished(); }

 private:
  ui::BackgroundTask task_;
};

}  // namespace vesk::app
