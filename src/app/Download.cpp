#include "app/Download.h"

#include <memory>

namespace vesk::app {

namespace {
// Progress hand-overs are thinned out: every piece of a large body would otherwise cost a trip
// through the UI thread.
constexpr std::int64_t kReportStep = 64 * 1024;
}  // namespace

TDownload::TDownload(ui::MessageLoop& loop, std::string url, std::string dest, net::HttpOptions options,
                     Report report)
    : task_(loop) {
  task_.start([url = std::move(url), dest = std::move(dest), options = std::move(options),
               report = std::move(report)](ui::BackgroundTask::Worker& worker) mutable {
    auto cancel = std::make_shared<net::HttpCancel>();
    worker.onCancel([cancel] { cancel->cancel(); });
    options.cancel = cancel;
    std::int64_t total = 0, lastReported = -1;
    auto send = [&](std::int64_t done, bool busy, bool ok) {
      if (busy && lastReported >= 0 && done - lastReported < kReportStep && done != total) return;
      lastReported = done;
      worker.post([report, total, done, busy, ok] { report(total, done, busy, ok); });
    };
    net::HttpProgress progress;
    progress.workBegin = [&](std::int64_t announced) {
      total = announced;
      send(0, true, false);
    };
    progress.work = [&](std::int64_t soFar) { send(soFar, true, false); };
    // The client writes the destination (through a temporary file and a rename) only for a
    // complete answer: status 200 with as many bytes as announced.
    net::HttpResult r = net::HttpClient(std::move(options)).download(url, dest, progress);
    send(r.received, false, r.ok && r.status == 200 && r.committed);
  });
}

}  // namespace vesk::app
