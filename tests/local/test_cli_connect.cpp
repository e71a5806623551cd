// vesk connect's command line: its help with the exit codes, and the usage errors, which end the
// command before it starts anything. (It connects in the lab: tests/netns/test_cli_connect.cpp.)
#include <gtest/gtest.h>

#include "support/CliFixture.h"

namespace vesk {
namespace {

using CliConnect = test::CliFixture;

// Each expected line is searched for rather than the whole help compared, so adding text to the
// help does not break the test.
TEST_F(CliConnect, HelpNamesTheExitCodes) {
  const test::CliRun r = vesk("connect --help");
  EXPECT_EQ(r.status, 0);
  for (const char* line :
       {"usage: vesk connect --user USER", "Exit status:", "  0  connected, then disconnected",
        "  3  the connect failed", "  4  no server NAME", "  5  not permitted", "  6  asked to end"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The top-level help must also list connect with its required --user option.
  EXPECT_NE(vesk("--help").out.find("  connect --user U"), std::string::npos);
}

// Every case must exit with 2, explain itself on stderr and print nothing on stdout. That shows
// the command stopped at parsing.
TEST_F(CliConnect, UsageErrorsExit2AndSayWhy) {
  struct Case {
    const char* name;
    const char* args;
    const char* says;
  };
  // A missing or conflicting option only reports the general usage line. A bad value for
  // --link-mode or --accel names the option and quotes the rejected word. A trailing word is
  // quoted too. An option at the end with no value is named.
  const Case cases[] = {
      {"no server", "connect --user demo --password demo123", "usage: vesk connect"},
      {"no password", "connect --user demo --server 美国01", "usage: vesk connect"},
      {"two ways to give the password", "connect --user demo --password x --password-stdin --server 美国01",
       "usage: vesk connect"},
      {"unknown link mode", "connect --user demo --password x --server 美国01 --link-mode SSTP",
       "--link-mode takes PPTP, L2TP, OpenVPN-TCP or OpenVPN-UDP, not 'SSTP'"},
      {"unknown acceleration mode", "connect --user demo --password x --server 美国01 --accel fast",
       "--accel takes overseas or global, not 'fast'"},
      {"a word too many", "connect --user demo --password x --server 美国01 now", "unexpected 'now'"},
      {"option without its value", "connect --user demo --password x --server", "--server needs a value"},
  };
  for (const Case& c : cases) {
    const test::CliRun r = vesk(c.args);
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    // An empty stdout shows nothing ran before the error was found.
    EXPECT_EQ(r.out, "") << c.name;
  }
}

}  // namespace
}  // namespace vesk
