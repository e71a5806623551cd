// vesk connect: start-up, login and the main window without a display; connects to one server
// through the connect button and stays connected until the system asks the program to end.
#include <iostream>
#include <optional>
#include <string>

#include "app/ConnectChoice.h"
#include "app/ConnectTexts.h"
#include "app/FrmMain.h"
#include "cli/Commands.h"
#include "cli/Headless.h"
#include "cli/StatusEcho.h"
#include "common/Text.h"

namespace vesk::cli {

namespace {

// These values are the exit statuses listed by connectUsage; the two must be changed together.
enum ConnectExit : int {
  kExitDisconnected = 0,
  kExitLogin = 1,
  kExitUsage = 2,
  kExitConnectFailed = 3,
  kExitNoSuchChoice = 4,
  kExitNotPermitted = 5,
  kExitEndedWhileConnecting = 6,
};

void connectUsage(std::ostream& out) {
  out << "usage: vesk connect --user USER (--password PASSWORD | --password-stdin) --server NAME\n"
         "                    [--link-mode PPTP|L2TP|OpenVPN-TCP|OpenVPN-UDP] [--accel overseas|global]\n"
         "                    [--update=yes|no] [--program-dir DIR]\n"
         "\n"
         "Starts the program as the GUI does, logs in, creates the main window, selects the server\n"
         "whose name is NAME, sets the link mode and the acceleration mode and presses connect.\n"
         "Each status text of the window is printed on stdout when it changes, one line each (the\n"
         "rate at most every 5 s); balloons go to stderr as \"title: text\". The link stays up until\n"
         "SIGINT (Ctrl-C), SIGTERM or SIGHUP: then it is disconnected as the disconnect button does\n"
         "(the acceleration mode's routes removed) and the program ends the normal way.\n"
         "  --server NAME     a server of the list, by its name as `vesk servers` shows it\n"
         "  --link-mode MODE  default: DefaultProto of verudov.cfg, as the window preselects it\n"
         "  --accel MODE      overseas (海外加速, the default) or global (全局加速); the route method\n"
         "                    of each is read from route.dat\n"
      << kUpdateOptionHelp
      << "Changing routes and network devices needs root (or CAP_NET_ADMIN).\n"
         "\n"
         "Exit status:\n"
         "  0  connected, then disconnected on request\n"
         "  1  the start-up or the login failed (its message is printed)\n"
         "  2  usage error\n"
         "  3  the connect failed; the window's message is printed on stderr\n"
         "  4  no server NAME (the servers are listed), the server is closed, or it does not offer\n"
         "     the link mode (the ones it offers are listed)\n"
         "  5  not permitted to change routes and network devices\n"
         "  6  asked to end (SIGINT, SIGTERM, SIGHUP) before the link was up; the attempt was\n"
         "     cancelled\n";
}

// Handed to startAndLogIn as the limit for the login window to become ready.
constexpr int kReadyLimitMs = 60000;

// Makes the choice in the window; 0, or kExitNoSuchChoice after saying why on stderr.
int choose(app::TFrmMain& main, const std::string& server, const app::LinkModeButton* mode, bool global) {
  // done() is the only success; otherwise choice.why already names the cause.
  const app::Choice choice = app::ChooseServer(main, server, mode, global);
  if (choice.done()) return 0;
  std::cerr << "vesk connect: " << choice.why;
  if (choice.result == app::Choice::ModeNotOffered) std::cerr << " (choose with --link-mode)";
  std::cerr << "\n";
  return kExitNoSuchChoice;
}

}  // namespace

int cmdConnect(std::vector<std::string> args) {
  if (takeFlag(args, "help") || takeFlag(args, "h")) {
    connectUsage(std::cout);
    return 0;
  }
  bool err = false;
  // Every take* call shares err, so a missing value on any option gives status 2 only after all
  // are taken.
  Credentials credentials = takeCredentials(args, err);
  auto programDir = takeOption(args, "program-dir", err);
  auto server = takeOption(args, "server", err);
  auto linkMode = takeOption(args, "link-mode", err);
  auto accel = takeOption(args, "accel", err);
  HeadlessOptions options;
  // takeUpdateOption has printed its own message when it fails.
  if (!takeUpdateOption(args, options)) err = true;
  if (err) return kExitUsage;
  if (!args.empty()) {
    std::cerr << "vesk connect: unexpected '" << args[0] << "'\n";
    connectUsage(std::cerr);
    return kExitUsage;
  }
  // --user, a password source and --server are the required ones.
  if (!credentials.complete() || !server) {
    connectUsage(std::cerr);
    return kExitUsage;
  }
  const app::LinkModeButton* mode = nullptr;
  // The assignment inside the condition leaves mode null when --link-mode is absent, so the
  // window's preselected link mode stays.
  if (linkMode && !(mode = app::LinkModeNamed(*linkMode))) {
    std::cerr << "vesk connect: --link-mode takes " << app::LinkModeNames() << ", not '" << *linkMode
              << "'\n";
    return kExitUsage;
  }
  // Lowered, so "Global" is accepted; without --accel the mode is "overseas".
  const std::string accelMode = common::lowerAscii(accel.value_or("overseas"));
  if (accelMode != "overseas" && accelMode != "global") {
    // accel surely holds a value here: the default "overseas" always passes the check.
    std::cerr << "vesk connect: --accel takes overseas or global, not '" << *accel << "'\n";
    return kExitUsage;
  }
  // Read only after every argument has been checked, so a usage error consumes nothing from stdin,
  // and before Headless exists, so the first stdin line is the password and not an answer to an
  // update question.
  credentials.readPassword();

  if (programDir) options.programDir = *programDir;
  // Status lines own stdout; message boxes go to stderr.
  Headless h(options, std::cerr);
  if (h.startAndLogIn(credentials, kReadyLimitMs) != 0) return kExitLogin;
  app::TFrmMain& main = *h.ctx->FrmMain;
  // A failed choice still closes the window and runs the loop to its end before the status is
  // returned.
  if (int rc = choose(main, *server, mode, accelMode == "global")) {
    main.form.close();
    h.finish();
    return rc;
  }

  // Created only once the choice has succeeded, so only the connect's own status texts are
  // printed.
  StatusEcho echo(h.loop, std::cout, std::cerr);
  echo.watch(main.StatusBar1, main.TrayIcon1);
  // Returns when the attempt is over; a request to end meanwhile cancels it.
  main.BtConnect.click();
  // Timer1 (the watchdog) runs from a successful connect until the disconnect.
  if (!main.Timer1.enabled()) {
    // Statuses are checked from the most specific cause: an end request gives 6, the network admin
    // message as the last box shown gives 5, anything else 3.
    int rc = kExitConnectFailed;
    if (h.app.terminated()) {
      std::cerr << "vesk connect: asked to end before the link was up; the attempt was cancelled\n";
      rc = kExitEndedWhileConnecting;
    } else if (!h.dialogs.shown.empty() && h.dialogs.shown.back() == app::kMsgNeedsNetworkAdmin) {
      rc = kExitNotPermitted;
    }
    // After termination the window is already gone or closing; it is closed only otherwise.
    if (!h.app.terminated()) main.form.close();
    h.finish();
    return rc;
  }
  // Connected: SIGINT, SIGTERM and SIGHUP reach the loop through the program's watch and close
  // the window, which disconnects first.
  h.finish();
  return kExitDisconnected;
}

}  // namespace vesk::cli
