/*
 * Echoes the main window's status text and the tray's balloons to two streams. watch registers
 * observers whose connections are kept in watching_. statusChanged passes rate texts through at
 * most once per rateEveryMs_, timed by the loop's clock.
 */
#include "cli/StatusEcho.h"

#include <ostream>

#include "app/ConnectTexts.h"

namespace vesk::cli {

StatusEcho::StatusEcho(ui::MessageLoop& loop, std::ostream& statusOut, std::ostream& balloonOut,
                       int rateEveryMs)
    : loop_(loop), statusOut_(statusOut), balloonOut_(balloonOut), rateEveryMs_(rateEveryMs) {}

void StatusEcho::watch(ui::StatusBar& status, ui::TrayIcon& tray) {
  watching_.push_back(status.observe([this, &status](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Text) statusChanged(status.text());
  }));
  watching_.push_back(tray.observe([this, &tray](ui::Component&, ui::Prop p) {
    // Only the newest balloon is printed on each Balloon change.
    if (p != ui::Prop::Balloon || tray.balloons().empty()) return;
    const ui::Balloon& b = tray.balloons().back();
    balloonOut_ << b.title << ": " << b.text << "\n" << std::flush;
  }));
}

void StatusEcho::statusChanged(const std::string& text) {
  if (text.starts_with(app::kRatePrefix)) {
    const std::int64_t now = loop_.now();
    // With 5000 ms and rates at 0, 1000 … 6000 ms, only those at 0 and 5000 print.
    if (rateShown_ && now - rateShownAt_ < rateEveryMs_) return;
    rateShown_ = true;
    rateShownAt_ = now;
  } else {
    rateShown_ = false;  // the first rate after another status is shown at once
  }
  statusOut_ << text << "\n" << std::flush;
}

}  // namespace vesk::cli
