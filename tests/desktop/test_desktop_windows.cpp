// verudov on a real X desktop (Xvfb, openbox, trayer), logged in against the reference back end on
// loopback: minimise to the tray, the tray icon and its menu, a message box answered while the
// window sits in the tray, the program's icon and a quiet terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "support/Backend.h"
#include "support/TestSupport.h"
#include "support/XSession.h"

namespace fs = std::filesystem;
using namespace vesk::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinimiseToTrayMs = 200;  // the main window's minimise-to-tray timer
// The period itself is checked on the virtual loop; here a loaded build machine gets slack.
constexpr int kHideBoundMs = kMinimiseToTrayMs + 1800;
constexpr int kStaysHiddenMs = 3 * kMinimiseToTrayMs;
constexpr int kShowBoundMs = 10000;
constexpr int kStartBoundMs = 60000;     // start, update check, login and the first page loads
constexpr int kReminderBoundMs = 10000;  // the free-account reminder comes 2 s after a showing
// Qt takes two clicks on the tray icon within its double-click interval (400 ms) as one double
// click; a user's single clicks are further apart.
constexpr int kClickGapMs = 600;
constexpr const char* kTitle = "VESK加速器 Ver:1.2";
constexpr uid_t kNobody = 65534;

class DesktopWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      x_ = std::make_unique<XSession>();
    } catch (const XSession::Unavailable& e) {
      GTEST_SKIP() << "no X server for the desktop tests: " << e.what();
    }
    backend_ = std::make_unique<Backend>();
    for (const char* d : {"prog", "tmp", "home", "run"}) fs::create_directory(dir_.path() / d);
    ::chmod(dir_.file("run").c_str(), 0700);
    const std::string base = backend_->baseUrl();
    writeFile(dir_.file("prog/verudov.cfg"), "[zoradad]\r\nLoginServerCount=1\r\nLoginServer1=" + base +
                                                 "\r\nUpdateServerCount=0\r\nWebUrl=" + base +
                                                 "\r\nGonggaoUrl=" + base + "/notice\r\nGuanggaoUrl=" + base +
                                                 "/banner\r\n");
    fs::copy_file(sourceDir() + "/packaging/route.dat", dir_.file("prog/route.dat"));
  }

  // Run as root the program never starts the web engine; the default panels are seen as a user
  // sees them, so the program then runs as an unprivileged user (nobody) with its own directories.
  void runAsUser() {
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(dir_.file("prog").c_str(), 0755);
    for (const char* d : {"tmp", "home", "run"}) {
      ASSERT_EQ(::chown(dir_.file(d).c_str(), kNobody, kNobody), 0) << d;
    }
    asUser_ = true;
  }

  enum class Panels { Default, Light };

  // Starts the program, which logs in as soon as its login window is ready.
  void start(const std::string& user, const std::string& password, Panels panels) {
    if (panels == Panels::Default && ::geteuid() == 0) {
      ASSERT_NO_FATAL_FAILURE(runAsUser());
    }
    auto env = x_->env();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["temp"] = dir_.file("tmp");
    env["XDG_RUNTIME_DIR"] = dir_.file("run");
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      env[v] = dir_.file("home");
    env["VESK_WEB_PANEL"] = panels == Panels::Light ? "light" : "";
    std::vector<std::string> argv;
    if (asUser_) {
      const std::string id = std::to_string(kNobody);
      argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--inh-caps=-all", "--"};
    }
    for (const std::string& a : {binDir() + "/verudov", std::string("--program-dir"), dir_.file("prog"),
                                 std::string("--user"), user, std::string("--password"), password})
      argv.push_back(a);
    gui_ = std::make_unique<Child>(argv, env, output());
    ASSERT_TRUE(waitUntil([&] { return findMain() != 0 || !gui_->running(); }, kStartBoundMs))
        << "no main window; the program said: " << readFile(output());
    ASSERT_TRUE(gui_->running()) << readFile(output());
    main_ = findMain();
    ASSERT_TRUE(waitUntil([&] { return (tray_ = findTrayIcon()) != 0; }, kShowBoundMs)) << "no tray icon";
  }

  // The web engine's helper processes, children of the program.
  int engineProcesses() const {
    int n = 0;
    std::error_code ec;  // processes come and go while the list is read
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string stat = readFile((e.path() / "stat").string());
      const auto close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(QtWebEngineProc") == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == gui_->pid()) ++n;
    }
    return n;
  }

  std::string output() const { return dir_.file("verudov.out"); }

  // The program's viewable window of the main window's size.
  std::uint32_t findMain() {
    for (const auto& w : x_->windowsOf(gui_->pid()))
      if (w.viewable && w.width == 732 && w.height == 483 && w.name == kTitle) return w.id;
    return 0;
  }
  // The program's icon docked in the notification area: a small viewable window.
  std::uint32_t findTrayIcon() {
    for (const auto& w : x_->windowsOf(gui_->pid()))
      if (w.viewable && w.width >= 8 && w.width <= 48 && w.height >= 8 && w.height <= 48) return w.id;
    return 0;
  }
  std::uint32_t findViewable(const std::string& name) {
    for (const auto& w : x_->windowsOf(gui_->pid()))
      if (w.viewable && w.name == name) return w.id;
    return 0;
  }

  std::string describe(std::uint32_t w) {
    std::ostringstream s;
    s << "viewable=" << x_->viewable(w) << " WM_STATE=" << x_->wmState(w) << " hidden=" << x_->netWmHidden(w)
      << " active=" << (x_->activeWindow() == w) << " top=" << (x_->topWindow() == w)
      << " colours=" << x_->distinctColours(w);
    return s.str();
  }

  // Withdrawn: unmapped and not merely iconified.
  bool hidden(std::uint32_t w) { return !x_->viewable(w) && x_->wmState(w) != 3; }
  // Normal, raised, active and painted: a grab of it shows more than one colour.
  bool shown(std::uint32_t w) {
    return x_->viewable(w) && x_->wmState(w) == 1 && !x_->netWmHidden(w) && x_->activeWindow() == w &&
           x_->topWindow() == w && x_->distinctColours(w) >= 8;
  }

  void trayClick(int button = 1) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastTrayClick_).count();
    if (since < kClickGapMs) ::usleep(static_cast<useconds_t>((kClickGapMs - since) * 1000));
    x_->click(tray_, button);
    lastTrayClick_ = Clock::now();
  }

  void expectHiddenWithin(int boundMs) {
    auto t0 = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return hidden(main_); }, boundMs)) << describe(main_);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    std::printf("  hidden after %lld ms\n", static_cast<long long>(ms));
    // And it stays hidden: nothing maps it again behind the program's back.
    EXPECT_FALSE(waitUntil([&] { return !hidden(main_); }, kStaysHiddenMs)) << describe(main_);
  }

  void expectShown() {
    ASSERT_TRUE(waitUntil([&] { return shown(main_); }, kShowBoundMs)) << describe(main_);
  }

  // Declared first, destroyed last: the program goes before its desktop.
  std::unique_ptr<XSession> x_;
  std::unique_ptr<Backend> backend_;
  TempDir dir_;
  std::unique_ptr<Child> gui_;
  std::uint32_t main_ = 0, tray_ = 0;
  bool asUser_ = false;
  Clock::time_point lastTrayClick_{};
};

TEST_F(DesktopWindows, MinimiseToTrayAndBackThroughTheTrayIconAndItsMenu) {
  ASSERT_NO_FATAL_FAILURE(start("demo", "demo123", Panels::Default));
  ASSERT_NO_FATAL_FAILURE(expectShown());
  EXPECT_TRUE(x_->hasIcon(main_)) << "the window has no icon";
#ifdef VESK_HAVE_WEBENGINE
  EXPECT_GT(engineProcesses(), 0) << "the panels do not render with the web engine";
#endif

  enum class Action { Minimise, TrayClick, MenuShow };
  struct Step {
    const char* name;
    Action action;
    bool thenShown;
  };
  const Step steps[] = {
      {"minimise hides the window within the delay", Action::Minimise, false},
      {"a tray click shows it normal, painted, raised and active", Action::TrayClick, true},
      {"a tray click while it is visible hides it", Action::TrayClick, false},
      {"显示主窗口 in the tray menu shows it", Action::MenuShow, true},
      {"minimised again it hides again", Action::Minimise, false},
      {"and one tray click brings it back", Action::TrayClick, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    std::printf("%s\n", s.name);
    switch (s.action) {
      case Action::Minimise:
        x_->minimise(main_);
        break;
      case Action::TrayClick:
        trayClick();
        break;
      case Action::MenuShow: {
        trayClick(3);
        std::uint32_t menu = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
              for (const auto& w : x_->windowsOf(gui_->pid()))
                if (w.viewable && w.id != main_ && w.id != tray_) menu = w.id;
              return menu != 0;
            },
            kShowBoundMs))
            << "the tray menu did not open";
        x_->keys({"Down", "Return"});  // its first entry
        break;
      }
    }
    if (s.thenShown) {
      expectShown();
    } else {
      expectHiddenWithin(kHideBoundMs);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(gui_->running());
  EXPECT_EQ(readFile(output()), "") << "the program wrote to the terminal";
}

TEST_F(DesktopWindows, AMessageBoxAnsweredWhileTheWindowIsInTheTrayDoesNotEndTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start("free", "free123", Panels::Light));
  // The free-account reminder comes 2 s after the window shows: by then it sits in the tray.
  x_->minimise(main_);
  ASSERT_NO_FATAL_FAILURE(expectHiddenWithin(kHideBoundMs));
  std::uint32_t box = 0;
  ASSERT_TRUE(waitUntil([&] { return (box = findViewable("友情提示")) != 0; }, kReminderBoundMs))
      << "no reminder";
  EXPECT_TRUE(hidden(main_)) << describe(main_);
  ASSERT_TRUE(waitUntil([&] { return x_->activeWindow() == box; }, kShowBoundMs))
      << "the reminder has no focus";
  x_->keys({"Escape"});  // 否
  ASSERT_TRUE(waitUntil([&] { return !x_->viewable(box); }, kShowBoundMs)) << "the reminder stayed";

  // The program still runs: its tray icon answers.
  ASSERT_TRUE(gui_->running()) << readFile(output());
  trayClick();
  ASSERT_NO_FATAL_FAILURE(expectShown());
  EXPECT_TRUE(gui_->running());
  EXPECT_EQ(readFile(output()), "") << "the program wrote to the terminal";
}

}  // namespace
