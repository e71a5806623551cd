// The connect controller in the Qt window, offscreen: both buttons work through their widgets,
// their captions and states follow the controller, and the connected server's row is drawn in
// its own colours.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <csignal>

#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "common/ProfileFile.h"
#include "os/fake/FakeRas.h"
#include "os/linux/LinuxSignals.h"
#include "support/GuiFixture.h"
#include "support/MemoryNetwork.h"

using namespace vesk;

namespace {

using test::qtApp;

QPushButton* button(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The main window over a dial-up service whose dials connect at once and a network in memory.
struct GuiConnect : test::GuiFixture {
  platform::fake::FakeRas ras;  // no scheduler: a dial's states all come at once
  test::MemoryNetwork net;
  test::EnvGuard env{"VESK_WEB_PANEL"};

  void SetUp() override {
    GuiFixture::SetUp();
    test::EnvGuard::set("VESK_WEB_PANEL", "light");  // the panels are not what is looked at here
    ras.script = {{0, 5}, {0, 8192}};
    net.addIface(2, "eth0", "198.18.0.2");
    net.addRoute("0.0.0.0", "0.0.0.0", "198.18.0.1", 2, 100);
    ras.onState = [this](platform::RasConnHandle, std::uint32_t st, std::uint32_t) {
      if (st == 8192) net.addIface(20, "vesk-ppp0", ras.clientIp, "255.255.255.255");
    };
    ras.onGone = [this](platform::RasConnHandle) { net.removeIface(20); };
    fp.view().ras = &ras;
    fp.view().ipHelper = &net;
    app.title = common::kAppTitle;
    state.tempDir = work;
    state.ServerStorePath = work + "/vesksv";
    state.RoutePath = work + "/veskrt";
    state.ConfigPath = work + "/veskcfg";
    state.LoginUser = "demo";
    state.accountInfo = {"VIP用户", "2027-12-31", "不限"};
    test::writeFile(state.ConfigPath, "[zoradad]\r\nDefaultProto=PPTP\r\n");
    common::ProfileFile f(state.ServerStorePath, *fp.codePage);
    f.writeString("NASLIST", "美国01", "127.0.1.1");
    f.writeString("NASPROTO", "美国01", "12");
    f.writeString("NASAREA", "美国01", "美国");
  }
  // The main window as the login makes it, mirrored by the skin.
  app::TFrmMain& createMain() {
    ctx->mainOwner = std::make_unique<app::TFrmMain>(*ctx);
    ctx->FrmMain = ctx->mainOwner.get();
    skin.mainCreated(*ctx->FrmMain);
    ctx->FrmMain->FormCreate();
    ctx->FrmMain->form.show();
    return *ctx->FrmMain;
  }
};

TEST_F(GuiConnect, BothButtonsWorkAndTheConnectedRowIsDrawnInItsColours) {
  app::TFrmMain* main = &createMain();
  QWidget* w = skin.mainWidget();
  ASSERT_NE(w, nullptr);
  QPushButton* connectButton = button(w, "连接");
  QPushButton* disconnectButton = button(w, "断开");
  ASSERT_NE(connectButton, nullptr);
  ASSERT_NE(disconnectButton, nullptr);
  EXPECT_FALSE(disconnectButton->isEnabled());
  EXPECT_NE(w->findChild<QSystemTrayIcon*>(), nullptr);  // the balloons' way out

  connectButton->click();  // returns when the attempt is over
  EXPECT_EQ(main->StatusBar1.text(), app::ConnectedStatus("美国01")) << dialogs.lastText();
  EXPECT_EQ(connectButton->text(), QString("取消连接"));
  EXPECT_FALSE(connectButton->isEnabled());
  bool statusShown = false;
  for (auto* l : w->findChildren<QLabel*>())
    statusShown = statusShown || l->text().toStdString() == main->StatusBar1.text();
  EXPECT_TRUE(statusShown);

  auto* tree = w->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* row = tree->topLevelItem(0);
  EXPECT_EQ(row->background(0).color(), QColor(0, 128, 0));
  EXPECT_EQ(row->foreground(0).color(), QColor(255, 255, 255));
  const QRect r = tree->visualItemRect(row);
  const QImage picture = tree->viewport()->grab().toImage();
  EXPECT_EQ(picture.pixelColor(250, r.center().y()), QColor(0, 128, 0));
  EXPECT_TRUE(w->grab().save(QString::fromStdString(test::artefactDir() + "/main-connected.png")));

  // The disconnect button comes on with the watchdog's first tick.
  for (int i = 0; i < 30 && !disconnectButton->isEnabled(); ++i) loop.waitMessages(100);
  ASSERT_TRUE(disconnectButton->isEnabled());
  disconnectButton->click();
  EXPECT_EQ(main->StatusBar1.text(), app::kStatusIdle);
  EXPECT_EQ(connectButton->text(), QString("连接"));
  EXPECT_TRUE(connectButton->isEnabled());
  EXPECT_FALSE(disconnectButton->isEnabled());
  EXPECT_NE(tree->viewport()->grab().toImage().pixelColor(250, r.center().y()), QColor(0, 128, 0));
  std::vector<std::string> titles;
  for (const auto& b : main->TrayIcon1.balloons()) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"连接成功", "连接已断开"}));
}

// The system's request to end reaches the Qt loop as it reaches the plain one.
TEST(GuiEndRequests, TheQtLoopNoticesTheSystemsRequestToEnd) {
  qtApp();
  qt::QtLoop loop;
  platform::LinuxSignals endRequests;
  int got = 0;
  auto watch = endRequests.watch(loop, [&](int sig) { got = sig; });
  ASSERT_EQ(::raise(SIGHUP), 0);
  for (int i = 0; i < 50 && got == 0; ++i) loop.waitMessages(100);
  EXPECT_EQ(got, SIGHUP);
}

}  // namespace
