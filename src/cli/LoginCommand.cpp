// vesk login: the start-up flow up to and including the login, without a display.
#include <iostream>
#include <string>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "cli/Commands.h"
#include "cli/Headless.h"

namespace vesk::cli {

namespace {

// Writes the command's help text to out: to stdout for --help, and to stderr, together with the
// exit status 2, for a usage error.
void loginUsage(std::ostream& out) {
  out << "usage: vesk login --user USER (--password PASSWORD | --password-stdin)\n"
         "                  [--update=yes|no] [--program-dir DIR]\n"
         "\n"
         "Starts the program as the GUI does (update check, preparation of the working files),\n"
         "fills the login window with USER and the password and logs in against the servers of\n"
         "DIR/verudov.cfg. --password-stdin reads the password from the first line of stdin.\n"
      << kUpdateOptionHelp
      << "\n"
         "Accepted: prints srvname=, expiration= and comblimit= (one line each), ends the program\n"
         "the normal way (its exit routines remove the working files) and exits 0.\n"
         "Refused or no server reached: prints the login window's failure message with the\n"
         "server's answer appended, exactly as the message box shows it, and exits 1.\n"
         "Any other message box of the start-up (a missing verudov.cfg) is printed as well; exit 1.\n";
}

// Start-up takes about a second (the update window's check, the first tick of the login window);
// the bound only keeps a broken set-up from hanging the command.
constexpr int kReadyLimitMs = 60000;

}  // namespace

// Parses the options, then drives the headless start-up through the login click. It returns 2 for
// a usage error, the value startAndLogIn returns when the start or the login fails, and 0 once the
// account lines are printed and the program has ended.
int cmdLogin(std::vector<std::string> args) {
  if (takeFlag(args, "help") || takeFlag(args, "h")) {
    loginUsage(std::cout);
    return 0;
  }
  // Every taker runs even after an earlier one fails; err collects their failures. Each taker
  // removes what it recognises from args.
  bool err = false;
  Credentials credentials = takeCredentials(args, err);
  auto programDir = takeOption(args, "program-dir", err);
  HeadlessOptions options;
  if (!takeUpdateOption(args, options)) err = true;
  if (err) return 2;
  // Whatever the takers left in args is not an option of this command.
  if (!args.empty()) {
    std::cerr << "vesk login: unexpected '" << args[0] << "'\n";
    loginUsage(std::cerr);
    return 2;
  }
  // complete() wants a user and exactly one password source, so giving both --password and
  // --password-stdin, or neither, is a usage error.
  if (!credentials.complete()) {
    loginUsage(std::cerr);
    return 2;
  }
  // The password is read only after all checks, so a usage error never waits on stdin.
  credentials.readPassword();

  if (programDir) options.programDir = *programDir;
  Headless h(options, std::cout);
  // A nonzero rc means the program has already ended the normal way and the reason has been
  // printed, so it is returned as it is.
  if (int rc = h.startAndLogIn(credentials, kReadyLimitMs)) return rc;
  const auto& account = h.state.accountInfo;
  std::cout << "srvname=" << account.srvname << "\n"
            << "expiration=" << account.expiration << "\n"
            << "comblimit=" << account.comblimit << "\n"
            << std::flush;
  // Closing the main window tells the application to end; finish then runs the rest of the loop
  // and the exit routines.
  h.ctx->FrmMain->form.close();
  h.finish();
  return 0;
}

}  // namespace vesk::cli
