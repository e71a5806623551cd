// verudov: the GUI program.
#include <QApplication>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <cstring>
#include <iostream>
#include <string>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/Program.h"
#include "os/linux/LinuxPlatform.h"
#include "qt/Desktop.h"
#include "qt/QtLoop.h"
#include "qt/QtSkin.h"

namespace {

void usage() {
  std::cout << "usage: verudov [--program-dir DIR] [--screenshot FILE]\n"
               "\n"
               "  --program-dir DIR   directory holding verudov.cfg and route.dat\n"
               "                      (default: the directory of this program file)\n"
               "  --user USER --password PASSWORD\n"
               "                      log in with these as soon as the login window is ready\n"
               "  --screenshot FILE   save a picture of the login window once it is ready (of the\n"
               "                      main window once its latency probe is done, with --user) as\n"
               "                      FILE (PNG), then end the program\n";
}

}  // namespace

int main(int argc, char** argv) {
  vesk::platform::LinuxPlatformOptions opts;
  std::string screenshot, user, password;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--program-dir" && i + 1 < argc) {
      opts.programDir = argv[++i];
    } else if (a.rfind("--program-dir=", 0) == 0) {
      opts.programDir = a.substr(14);
    } else if (a == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (a == "--user" && i + 1 < argc) {
      user = argv[++i];
    } else if (a == "--password" && i + 1 < argc) {
      password = argv[++i];
    } else {
      std::cerr << "verudov: unknown option '" << a << "'\n";
      usage();
      return 2;
    }
  }

  // The desktop settings that must precede the application; from here on Qt sees the program
  // name and the web engine's switches as its arguments (the program's own options are read).
  vesk::qt::prepareDesktop();
  vesk::qt::QtArguments qtArgs(argv[0]);
  argc = qtArgs.argc();
  argv = qtArgs.argv();

  // The web engine shares GL contexts. Run as root, the panels do without it (qt/QtBind.cpp).
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qapp(argc, argv);
  // The loop before the platform: the emulated dial-up service's threads post into the loop
  // (through the dialer's window), so the bundle, which joins them, must go first.
  vesk::qt::QtLoop loop;
  auto bundle = vesk::platform::makeLinuxPlatform(opts);
  vesk::qt::QtDialogs dialogs;
  vesk::ui::Application app(loop, dialogs);
  vesk::common::AppState state;
  vesk::app::AppContext ctx(app, bundle->view(), state);
  vesk::qt::QtSkin skin;  // after ctx: its widgets go before the components they mirror
  ctx.skin = &skin;

  vesk::qt::setUpDesktop(qapp);

  vesk::app::Program program(ctx);
  if (program.start() != vesk::app::StartResult::Ran) return 0;

  // Scripted start for demos and screenshots: log in once ready, picture the window asked for.
  if (!screenshot.empty()) dialogs.unattended = true;
  // The poll below reads these until the loop ends: they live as long as the loop, not the block.
  bool clicked = false;
  QTime settled;
  if (!screenshot.empty() || !user.empty()) {
    auto* poll = new QTimer(&qapp);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (!ctx.FrmLogin || !ctx.FrmLogin->initDone()) return;
      if (!user.empty() && !clicked) {
        clicked = true;
        ctx.FrmLogin->EditUserName.setText(user);
        ctx.FrmLogin->EditPassword.setText(password);
        QTimer::singleShot(0, [&] { ctx.FrmLogin->BtLogin.click(); });
        return;
      }
      if (screenshot.empty()) {
        poll->stop();
        return;
      }
      QWidget* target = skin.loginWidget();
      if (!user.empty()) {
        auto* m = ctx.FrmMain;
        if (!m || m->ProbeCursor < m->ListServer.count() || m->ProbesRunning > 0) return;
        target = skin.mainWidget();
        // The web panels load on their own: give them a moment before the picture.
        if (settled.isNull()) settled = QTime::currentTime().addMSecs(3000);
        if (QTime::currentTime() < settled) return;
      }
      poll->stop();
      bool ok = target && target->grab().save(QString::fromStdString(screenshot));
      std::cout << (ok ? "screenshot: " : "screenshot failed: ") << screenshot << "\n";
      app.terminate();
    });
    poll->start(100);
  }
  program.runToEnd();
  return 0;
}
