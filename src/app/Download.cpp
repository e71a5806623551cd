#include "app/Download.h"

namespace vesk::app {

namespace {
// Progress hand-overs are thinned out: every piece of a large body would otherwise cost a trip
// through the UI thread.
constexpr std::int64_t kReportStep = 64 * 1024;
}  // namespace

TDownload::TDownload(ui::MessageLoop& loop, std::string url, std::string dest, net::HttpOptions options,
                     Report report)
    : loop_(loop), report_(std::move(report)) {
  options.cancel = cancel_;
  loop_.workerStarted();
  thread_ = std::thread([this, url = std::move(url), dest = std::move(dest), options = std::move(options)]() mutable {
    run(std::move(url), std::move(dest), std::move(options));
  });
}

TDownload::~TDownload() {
  *alive_ = false;
  cancel_->cancel();
  if (thread_.joinable()) thread_.join();
}

void TDownload::cancel() { cancel_->cancel(); }

void TDownload::report(bool final) {
  std::int64_t total = workTotal_, done = workDone_;
  if (!final && lastReported_ >= 0 && done - lastReported_ < kReportStep && done != total) return;
  lastReported_ = done;
  bool busy = busy_, ok = succeeded_;
  auto alive = alive_;
  auto fn = report_;
  loop_.post([alive, fn, total, done, busy, ok] {
    if (*alive) fn(total, done, busy, ok);
  });
}

void TDownload::run(std::string url, std::string dest, net::HttpOptions options) {
  net::HttpClient client(std::move(options));
  net::HttpProgress progress;
  progress.workBegin = [this](std::int64_t announced) {
    workTotal_ = announced;
    report(false);
  };
  progress.work = [this](std::int64_t soFar) {
    workDone_ = soFar;
    report(false);
  };
  workDone_ = 0;
  // The client writes the destination (through a temporary file and a rename) only for a
  // complete answer: status 200 with as many bytes as announced.
  net::HttpResult r = client.download(url, dest, progress);
  succeeded_ = r.ok && r.status == 200 && r.committed;
  busy_ = false;
  report(true);
  finished_ = true;
  loop_.workerFinished();
}

}  // namespace vesk::app
