#pragma once
// TDownload: one transfer on a worker thread. Its reports reach the UI thread through the loop;
// a report for a window that has gone away is dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/Http.h"
#include "ui/MessageLoop.h"

namespace vesk::app {

class TDownload {
 public:
  // (total announced, bytes so far, still busy, destination written)
  using Report = std::function<void(std::int64_t, std::int64_t, bool, bool)>;

  // Starts at once. report runs on the UI thread, in order, the last one with busy = false.
  TDownload(ui::MessageLoop& loop, std::string url, std::string dest, net::HttpOptions options, Report report);
  // Cancels a running transfer and waits for the thread; reports still queued are dropped.
  ~TDownload();
  TDownload(const TDownload&) = delete;
  TDownload& operator=(const TDownload&) = delete;

  void cancel();
  bool finished() const { return finished_; }

 private:
  void run(std::string url, std::string dest, net::HttpOptions options);
  void report(bool final);

  ui::MessageLoop& loop_;
  Report report_;
  std::shared_ptr<net::HttpCancel> cancel_ = std::make_shared<net::HttpCancel>();
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<std::int64_t> workTotal_{0}, workDone_{0};
  std::atomic<bool> busy_{true}, succeeded_{false}, finished_{false};
  std::int64_t lastReported_ = -1;
  std::thread thread_;
};

}  // namespace vesk::app
