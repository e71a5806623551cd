// What `vesk connect` shows of a connection, on the virtual loop: each status once when it
// changes, the rate at most every five seconds, balloons as "title: text" on their own stream.
#include <gtest/gtest.h>

#include <sstream>

#include "app/ConnectTexts.h"
#include "cli/StatusEcho.h"
#include "ui/Loops.h"

namespace vesk::cli {
namespace {

std::string rate(int n) {
  return app::kRatePrefix + std::to_string(n) + "kBps/0kBps";
}

TEST(StatusEcho, EachStatusOnceTheRateAtMostEveryFiveSecondsBalloonsApart) {
  ui::VirtualLoop loop;
  ui::StatusBar status{"StatusBar1"};
  ui::TrayIcon tray{"TrayIcon1"};
  std::ostringstream out, err;
  {
    StatusEcho echo(loop, out, err);
    echo.watch(status, tray);
    status.setText("状态: 正在和【美国03】连接，请稍候！");
    status.setText("状态: 正在和【美国03】连接，请稍候！");  // unchanged: no line
    status.setText("状态: 已连接到【美国03】 ");
    tray.showBalloon({"连接成功", "已成功连接到【美国03】！", ui::BalloonIcon::Info, 2000});
    // The watchdog's tick: a new rate every second, shown at 1 s, 6 s and 11 s.
    for (int s = 1; s <= 12; ++s) {
      loop.runFor(1000);
      status.setText(rate(s));
    }
    // Another status, then the rate again at once.
    status.setText("状态：已断线，正在尝试和【美国03】重新连接，请稍候！");
    loop.runFor(1000);
    status.setText(rate(13));
  }
  status.setText(app::kStatusIdle);  // the echo has ended
  EXPECT_EQ(out.str(),
            "状态: 正在和【美国03】连接，请稍候！\n"
            "状态: 已连接到【美国03】 \n" +
                rate(1) + "\n" + rate(6) + "\n" + rate(11) +
                "\n"
                "状态：已断线，正在尝试和【美国03】重新连接，请稍候！\n" +
                rate(13) + "\n");
  EXPECT_EQ(err.str(), "连接成功: 已成功连接到【美国03】！\n");
}

}  // namespace
}  // namespace vesk::cli
