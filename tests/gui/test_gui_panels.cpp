// The light web panel offscreen against the reference back end: the waiting text, then the page
// with its picture; a notice with a link when the page cannot be loaded; and, run as root, the
// main window's panels without the web engine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <QImage>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "net/WebPage.h"
#include "os/linux/IconvCodePage.h"
#include "qt/LightPanel.h"
#include "support/Backend.h"
#include "support/GuiFixture.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

constexpr const char* kWaiting = "请稍候……";

// Pumps the loop (real time: the page comes over a socket) until pred holds, at most 15 s.
template <class Pred>
bool pumpUntil(qt::QtLoop& loop, Pred pred) {
  for (int i = 0; i < 150 && !pred(); ++i) loop.waitMessages(100);
  return pred();
}

// Pixels of the picture's blue in a grab of the widget.
int bluePixels(QWidget* w) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) == qRgb(0x1E, 0x6F, 0xD9)) ++n;
  return n;
}

bool oneColour(QWidget* w) {
  const QImage img = w->grab().toImage();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != img.pixel(0, 0)) return false;
  return true;
}

// Names of this process's threads and of its child processes: the web engine shows itself in
// both (its Chromium threads, its helper processes).
std::vector<std::string> threadsAndChildren() {
  std::vector<std::string> names;
  auto readLine = [](const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
  };
  for (const auto& t : fs::directory_iterator("/proc/self/task"))
    names.push_back(readLine(t.path() / "comm"));
  const std::string me = std::to_string(::getpid());
  for (const auto& p : fs::directory_iterator("/proc")) {
    const std::string stat = readLine(p.path() / "stat");
    // pid (comm) state ppid ...
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::string rest = stat.substr(close + 2);
    const auto sp1 = rest.find(' ');
    const auto sp2 = rest.find(' ', sp1 + 1);
    if (rest.substr(sp1 + 1, sp2 - sp1 - 1) == me) names.push_back(readLine(p.path() / "comm"));
  }
  return names;
}

struct GuiLightPanel : test::WithQtApp, ::testing::Test {
  test::Backend backend;
  qt::QtLoop loop;
  platform::IconvCodePage codePage;
  ui::WebPanel panel{"WebBrowser1"};
};

}  // namespace

TEST_F(GuiLightPanel, ShowsTheWaitingTextThenThePageWithItsPicture) {
  panel.setBounds({8, 140, 330, 318});
  qt::LightPanel view(panel, {&loop, &codePage}, nullptr);
  view.setGeometry(0, 0, 330, 318);
  panel.showHtml(kWaiting);
  EXPECT_EQ(view.toPlainText(), QString(kWaiting));
  panel.navigate(backend.baseUrl() + "/notice");
  EXPECT_EQ(view.toPlainText(), QString(kWaiting));  // until the page is there

  ASSERT_TRUE(pumpUntil(loop, [&] { return view.toPlainText().contains("系统公告"); }))
      << view.toPlainText().toStdString();
  EXPECT_TRUE(view.toPlainText().contains("新增香港、日本高速线路。"));
  EXPECT_FALSE(oneColour(&view));
  EXPECT_GT(bluePixels(&view), 1000);  // the 48 x 48 badge, fetched beside the page
  EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(view.contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_EQ(view.frameStyle(), QFrame::NoFrame);
  view.grab().save(QString::fromStdString(test::binDir() + "/../artefacts/light-notice.png"));

  // A link of the page is resolved against it and handed to the panel's owner.
  std::vector<std::string> followed;
  panel.onLinkClick = [&](const std::string& url) { followed.push_back(url); };
  emit view.anchorClicked(QUrl("/index.php?g=User&m=Orderservice&a=index"));
  emit view.anchorClicked(QUrl("#top"));
  EXPECT_EQ(followed,
            std::vector<std::string>{backend.baseUrl() + "/index.php?g=User&m=Orderservice&a=index"});
}

TEST_F(GuiLightPanel, APageThatCannotBeLoadedLeavesANoticeWithALink) {
  qt::LightPanel view(panel, {&loop, &codePage}, nullptr);
  panel.showHtml(kWaiting);
  const std::string missing = backend.baseUrl() + "/no-such-page";
  panel.navigate(missing);
  ASSERT_TRUE(pumpUntil(loop, [&] { return !view.toPlainText().contains(kWaiting); }));
  EXPECT_TRUE(view.toPlainText().contains(net::kPageFailedText)) << view.toPlainText().toStdString();
  EXPECT_TRUE(view.toHtml().contains(QString::fromStdString(missing)));

  std::vector<std::string> followed;
  panel.onLinkClick = [&](const std::string& url) { followed.push_back(url); };
  emit view.anchorClicked(QUrl(QString::fromStdString(missing)));
  EXPECT_EQ(followed, std::vector<std::string>{missing});
}

// The back end outlives the program, which the fixture's tear-down ends.
struct GuiPanels : test::GuiFixture {
  test::Backend backend;
};

TEST_F(GuiPanels, AsRootTheMainWindowShowsBothPagesWithoutTheWebEngine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_FALSE(qt::webEngineAvailable());
  test::scriptLogin(*ctx, [](const std::string&, const std::string&, std::string& answer) {
    answer =
        "0000yes|srvname,VIP用户|expiration,2027-12-31|comblimit,不限|_|nasname,美国01|IP,127.0.1.1|allow,1|";
    return true;
  });
  start("[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\nGonggaoUrl=" + backend.baseUrl() +
        "/notice\r\nGuanggaoUrl=" + backend.baseUrl() + "/banner\r\n");
  ASSERT_TRUE(waitForInit());
  ctx->FrmLogin->EditUserName.setText("demo");
  ctx->FrmLogin->EditPassword.setText("demo123");
  ctx->FrmLogin->BtLogin.click();
  ASSERT_NE(ctx->FrmMain, nullptr);

  auto panels = skin.mainWidget()->findChildren<qt::LightPanel*>();
  ASSERT_EQ(panels.size(), 2);
  ASSERT_TRUE(pumpUntil(loop, [&] {
    return panels[0]->toPlainText().contains("升级VIP") && panels[1]->toPlainText().contains("系统公告");
  }));
  EXPECT_EQ(panels[0]->geometry(), QRect(0, 0, 732, 57));
  EXPECT_EQ(panels[1]->geometry(), QRect(8, 140, 330, 318));
  EXPECT_GT(bluePixels(panels[1]), 1000);
  for (const auto& name : threadsAndChildren()) {
    EXPECT_EQ(name.find("Chrome"), std::string::npos) << name;
    EXPECT_EQ(name.find("WebEngine"), std::string::npos) << name;
  }

  // A link in a panel opens the browser through the shell.
  fp.processes.requests.clear();
  panels[1]->anchorClicked(QUrl("/member.php?mod=register"));
  ASSERT_EQ(fp.processes.requests.size(), 1u);
  EXPECT_EQ(fp.processes.requests[0].file, "Explorer.exe");
  EXPECT_EQ(fp.processes.requests[0].parameters, "\"" + backend.baseUrl() + "/member.php?mod=register\"");

  skin.mainWidget()->close();
  program->runToEnd();
}
