// verudov: the GUI program.
#include <QApplication>
#include <QScreen>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/ConnectChoice.h"
#include "app/Program.h"
#include "os/linux/LinuxPlatform.h"
#include "qt/Desktop.h"
#include "qt/QtLoop.h"
#include "qt/QtSkin.h"
#include "qt/ScriptedRun.h"

namespace {

void usage() {
  std::cout << "usage: verudov [--program-dir DIR] [--user USER --password PASSWORD\n"
               "               [--connect SERVER [--link-mode MODE]]] [--screenshot FILE]\n"
               "\n"
               "  --program-dir DIR   directory holding verudov.cfg and route.dat\n"
               "                      (default: the directory of this program file)\n"
               "  --user USER --password PASSWORD\n"
               "                      log in with these as soon as the login window is ready\n"
               "  --connect SERVER    after the login and the latency probe, select the server of\n"
               "                      the list named SERVER and press connect\n"
               "  --link-mode MODE    the link mode to connect with: "
            << vesk::app::LinkModeNames()
            << "\n"
               "                      (default: the one the window preselects)\n"
               "  --screenshot FILE   save a picture of the login window once it is ready (of the\n"
               "                      main window once its latency probe is done, with --user; once\n"
               "                      connected and the first rate is shown, with --connect) as FILE\n"
               "                      (PNG), then end the program (disconnecting first); message\n"
               "                      boxes go to stderr. Exit status 1 when the picture was not\n"
               "                      taken (the step that failed is said) within 180 s\n";
}

}  // namespace

int main(int argc, char** argv) {
  vesk::platform::LinuxPlatformOptions opts;
  vesk::qt::ScriptOptions script;
  std::string linkMode;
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
      script.screenshot = argv[++i];
    } else if (a == "--user" && i + 1 < argc) {
      script.user = argv[++i];
    } else if (a == "--password" && i + 1 < argc) {
      script.password = argv[++i];
    } else if (a == "--connect" && i + 1 < argc) {
      script.connect = argv[++i];
    } else if (a == "--link-mode" && i + 1 < argc) {
      linkMode = argv[++i];
    } else {
      std::cerr << "verudov: unknown option '" << a << "'\n";
      usage();
      return 2;
    }
  }
  if (!linkMode.empty() && !(script.linkMode = vesk::app::LinkModeNamed(linkMode))) {
    std::cerr << "verudov: --link-mode takes " << vesk::app::LinkModeNames() << ", not '" << linkMode
              << "'\n";
    return 2;
  }
  if ((!script.connect.empty() || script.linkMode) && script.user.empty()) {
    std::cerr << "verudov: --connect and --link-mode need --user and --password\n";
    return 2;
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

  // Scripted start for demos and screenshots: nobody answers the message boxes of a picture run.
  if (!script.screenshot.empty()) dialogs.unattended = true;
  std::unique_ptr<vesk::qt::ScriptedRun> run;
  if (script.any()) run = std::make_unique<vesk::qt::ScriptedRun>(ctx, program, skin, script);
  program.runToEnd();
  return run && !run->ok() ? 1 : 0;
}
