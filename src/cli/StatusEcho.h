#pragma once
// What the terminal shows of a connection: every status text of the main window when it changes,
// one line each (the rate, which changes every second, at most once per interval), and every
// tray balloon as "title: text" on a stream of its own.
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "ui/Component.h"
#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/MessageLoop.h"

namespace vesk::cli {

inline constexpr int kRateEveryMs = 5000;

class StatusEcho {
 public:
  StatusEcho(ui::MessageLoop& loop, std::ostream& statusOut, std::ostream& balloonOut,
             int rateEveryMs = kRateEveryMs);
  // Echoes changes from now on, for as long as this object lives.
  void watch(ui::StatusBar& status, ui::TrayIcon& tray);

 private:
  void statusChanged(const std::string& text);
  ui::MessageLoop& loop_;
  std::ostream& statusOut_;
  std::ostream& balloonOut_;
  int rateEveryMs_;
  bool rateShown_ = false;  // since the last other status
  std::int64_t rateShownAt_ = 0;
  std::vector<ui::Connection> watching_;
};

}  // namespace vesk::cli
