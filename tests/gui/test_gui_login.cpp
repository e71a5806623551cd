// The Qt skin offscreen: the login window as laid out, and the single instance across real
// processes of the GUI program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#ifdef VESK_HAVE_WEBENGINE
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "support/GuiFixture.h"

namespace fs = std::filesystem;
using namespace vesk;

using test::artefactDir;
using test::GuiFixture;

using GuiLogin = GuiFixture;
using GuiMain = GuiFixture;

// Config with no update or login servers, so init has nothing remote to wait on.
TEST_F(GuiLogin, LoginWindowIsLaidOutAndReadyAfterInit) {
  start("[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=0\r\n");

  auto* w = skin.loginWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(308, 160));
  EXPECT_EQ(w->windowTitle(), QString("VESK加速器 Ver:1.2"));
  EXPECT_EQ(w->font().pixelSize(), 12);
  auto* button = w->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QString("登　　录"));
  // The login button stays disabled until init is over, and waitForInit is what enables it.
  EXPECT_FALSE(button->isEnabled());

  ASSERT_TRUE(waitForInit());
  EXPECT_TRUE(button->isEnabled());
  bool statusShown = false;
  for (auto* l : w->findChildren<QLabel*>())
    if (l->text() == QString("请输入账号、密码登录")) statusShown = true;
  EXPECT_TRUE(statusShown);

  // Typing in the widgets reaches the components; the close box ends the program.
  auto edits = w->findChildren<QLineEdit*>();
  ASSERT_EQ(edits.size(), 2);
  edits[1]->setText("x");
  // Qt emits textEdited only for user typing, not for setText, so the signal is raised by hand;
  // the check below shows it carried the text into EditPassword.
  emit edits[1]->textEdited("x");
  EXPECT_EQ(ctx->FrmLogin->EditPassword.text(), "x");
  EXPECT_TRUE(w->grab().save(QString::fromStdString(artefactDir() + "/login.png")));
  // Closing the login window must end the whole program, which app.terminated reports.
  w->close();
  EXPECT_TRUE(app.terminated());
}

// Each scripted login is refused with the answer "0000no|refused"; the counter shows how many
// times the login ran.
TEST_F(GuiLogin, EnterInEitherEditFieldPressesTheLoginButton) {
  std::atomic<int> logins{0};
  test::scriptLogin(*ctx, [&logins](const std::string&, const std::string&, std::string& answer) {
    ++logins;
    answer = "0000no|refused";
    return false;
  });
  start("[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\n");
  ASSERT_TRUE(waitForInit());

  auto* w = skin.loginWidget();
  auto edits = w->findChildren<QLineEdit*>();
  ASSERT_EQ(edits.size(), 2);
  for (auto* e : edits) {
    e->setText("demo");
    emit e->textEdited("demo");
  }
  struct Case {
    const char* name;
    int edit;  // 0: user name, 1: password
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {
      {"Return in the user name", 0, Qt::Key_Return, Qt::NoModifier},
      {"Return in the password", 1, Qt::Key_Return, Qt::NoModifier},
      {"keypad Enter in the password", 1, Qt::Key_Enter, Qt::KeypadModifier},
  };
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key press goes straight to the edit, as typing would, and must press the login button
    // exactly once.
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QApplication::sendEvent(edits[c.edit], &press);
    // expected grows by one per case, so a key that starts no login or two logins fails here.
    EXPECT_EQ(logins.load(), ++expected);
    // The failure dialog shows the fixed message followed by the server's raw answer.
    EXPECT_EQ(dialogs.lastText(), std::string(app::kMsgLoginFailed) + "0000no|refused");
  }
  w->close();
  EXPECT_TRUE(app.terminated());
}

// Starts the real GUI binary twice against private directories; the second process must exit with
// status 0 within 10 s while the first keeps running.
TEST(GuiInstances, SecondProcessEndsAtOnceWhileTheFirstRuns) {
  test::TempDir dir;
  std::string prog = dir.str() + "/prog";
  fs::create_directories(prog);
  fs::create_directories(dir.str() + "/tmp");
  fs::create_directories(dir.str() + "/run");
  test::writeFile(prog + "/verudov.cfg", "[zoradad]\r\nUpdateServerCount=0\r\n");
  std::string exe = test::binDir() + "/verudov";

  auto spawn = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      // These variables are set only in the forked child, so the test process keeps its own
      // environment; XDG_RUNTIME_DIR points at dir/run, where the lock file is looked for.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_RUNTIME_DIR", (dir.str() + "/run").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir.str() + "/cfg").c_str(), 1);
      setenv("XDG_STATE_HOME", (dir.str() + "/state").c_str(), 1);
      setenv("temp", (dir.str() + "/tmp").c_str(), 1);
      execl(exe.c_str(), exe.c_str(), "--program-dir", prog.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit leaves the child without running the parent's exit
      // handlers.
      _exit(127);
    }
    return pid;
  };
  pid_t first = spawn();
  // The first instance holds the lock once its login window exists: wait for the lock file.
  std::string lock = dir.str() + "/run/zoradad.lock";
  // Polls up to 200 times at 50 ms, 10 s in all.
  for (int i = 0; i < 200 && !fs::exists(lock); ++i) usleep(50000);
  ASSERT_TRUE(fs::exists(lock));
  usleep(300000);

  pid_t second = spawn();
  int status = 0;
  bool ended = false;
  // WNOHANG polls without blocking, 100 times at 100 ms.
  for (int i = 0; i < 100; ++i) {  // bounded: 10 s
    if (waitpid(second, &status, WNOHANG) == second) {
      ended = true;
      break;
    }
    usleep(100000);
  }
  // A second process that is still running is killed and reaped. Its status then shows a signal,
  // so the exit check below fails as well.
  if (!ended) kill(second, SIGKILL), waitpid(second, &status, 0);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The first is still running; end it.
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
  // The first instance never ends by itself, so it is killed and reaped, leaving no process
  // behind.
  kill(first, SIGKILL);
  waitpid(first, &status, 0);
}

TEST_F(GuiMain, BothWindowsOffscreenWithTheirScreenshots) {
  test::writeFile(prog + "route.dat", "[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=MeToRemoteGW\r\n");
  // The answer holds the account fields before "_", then three server records separated by ";";
  // the second one has allow -1.
  test::scriptLogin(*ctx, [](const std::string&, const std::string&, std::string& answer) {
    answer =
        "0000yes|srvname,VIP用户|expiration,2027-12-31 23:59:59|comblimit,不限|_"
        "|nasname,美国01|IP,127.0.1.1|port,1194|proto,1234|info,美国洛杉矶 CN2直连线路|allow,1|maxusers,200|"
        "onlineusers,37|VIP,1|area,美国|;|nasname,美国03|IP,127.0.1.3|port,1194|proto,12|info,维护中|allow,-"
        "1|"
        "maxusers,100|onlineusers,0|VIP,1|area,美国|;|nasname,日本01|IP,127.0.2.1|port,1194|proto,34|"
        "info,日本东京|allow,1|maxusers,150|onlineusers,12|VIP,1|area,日本|";
    return true;
  });
  start("[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\n");
  ASSERT_TRUE(waitForInit());
  EXPECT_TRUE(skin.loginWidget()->grab().save(QString::fromStdString(artefactDir() + "/login-ready.png")));

  ctx->FrmLogin->EditUserName.setText("demo");
  ctx->FrmLogin->EditPassword.setText("demo123");
  ctx->FrmLogin->BtLogin.click();
  ASSERT_NE(ctx->FrmMain, nullptr);
  auto* m = ctx->FrmMain;
  // Waits at most 100 × 100 ms until the probe cursor has passed every listed server and no probe
  // is still running.
  for (int i = 0; i < 100 && (m->ProbeCursor < m->ListServer.count() || m->ProbesRunning > 0); ++i)
    loop.waitMessages(100);
  auto* w = skin.mainWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(skin.loginWidget()->isVisible());
  EXPECT_EQ(w->size(), QSize(732, 483));
  auto* tree = w->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  // One row for each of the three scripted servers.
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->headerItem()->text(2), QString("延迟(ms)"));
  EXPECT_EQ(tree->columnWidth(0), 100);
  // 37 of 200: 18.5, the half goes to the even neighbour.
  EXPECT_EQ(tree->topLevelItem(0)->text(3), QString("18%"));
  // A forbidden server is drawn grey.
  EXPECT_EQ(tree->topLevelItem(1)->foreground(0).color(), QColor(128, 128, 128));
  auto* tabs = w->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 3);
  EXPECT_TRUE(w->grab().save(QString::fromStdString(artefactDir() + "/main.png")));
#ifdef VESK_HAVE_WEBENGINE
  // Compiling with the engine is not enough; it must also be usable at run time.
  if (qt::webEngineAvailable()) {
    // Both panels render with the engine: no scroll bars, no context menu.
    auto views = w->findChildren<QWebEngineView*>();
    ASSERT_EQ(views.size(), 2);
    for (auto* v : views) {
      EXPECT_FALSE(v->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
      EXPECT_EQ(v->contextMenuPolicy(), Qt::NoContextMenu);
    }
    // The first view covers the top strip, as wide as the 732-pixel window.
    EXPECT_EQ(views[0]->geometry(), QRect(0, 0, 732, 57));
  }
#endif

  // A click on the 日本 tab through the widget rebuilds the list.
  tabs->setCurrentIndex(2);
  // Only 日本01 of the three scripted servers has the area 日本.
  EXPECT_EQ(tree->topLevelItemCount(), 1);
  w->close();
  EXPECT_TRUE(app.terminated());
  program->runToEnd();
}
