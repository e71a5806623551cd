// vesk: the terminal front end. Drives the same windows as the GUI, headless.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"

using namespace vesk::cli;

namespace {

// Summary of every command; each command's own --help gives the details.
void usage(std::ostream& out) {
  out << "usage: vesk <command> [options]\n"
         "\n"
         "commands:\n"
         "  config [--program-dir DIR]   print the effective configuration (section zoradad)\n"
         "  config encode FILE           store a plain configuration or route file scrambled, in place\n"
         "  config decode FILE           turn a scrambled file back into plain text, in place\n"
         "  login --user U (--password P | --password-stdin) [--program-dir DIR]\n"
         "                               start up and log in; print the account or the failure\n"
         "  servers --user U (--password P | --password-stdin) [--area NAME] [--json]\n"
         "                               log in and print the area tabs and the measured server list\n"
         "  connect --user U (--password P | --password-stdin) --server NAME\n"
         "          [--link-mode PPTP|L2TP|OpenVPN-TCP|OpenVPN-UDP] [--accel overseas|global]\n"
         "                               log in, connect to NAME and print the status until SIGINT\n"
         "                               or SIGTERM, then disconnect (exit codes: vesk connect --help)\n"
         "\n"
         "login, servers and connect run the update check first, as the GUI does; --update=yes|no\n"
         "answers its offer (default: ask on a terminal, no otherwise).\n"
         "Every command takes --help. --program-dir DIR points at the directory that holds\n"
         "verudov.cfg and route.dat (default: the directory of the program file).\n";
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is left out.
  std::vector<std::string> args(argv + 1, argv + argc);
  // No command at all is a usage error, with the help text on stderr and exit 2. An explicit help
  // request prints it on stdout and exits 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    usage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? 2 : 0;
  }
  std::string cmd = args[0];
  // The command name is removed, so each command sees only its own options. Each cmd* function
  // returns the process exit status.
  args.erase(args.begin());
  if (cmd == "config") return cmdConfig(args);
  if (cmd == "login") return cmdLogin(args);
  if (cmd == "servers") return cmdServers(args);
  if (cmd == "connect") return cmdConnect(args);
  // An unknown command exits 2, the same status the commands use for a usage error.
  std::cerr << "vesk: unknown command '" << cmd << "'\n";
  usage(std::cerr);
  return 2;
}
