#pragma once
// Runs the built terminal program, `vesk`, the way a user would: through the shell, with a
// program directory and temporary, emulation, state and runtime directories of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "support/Backend.h"
#include "support/TestSupport.h"

namespace vesk::test {

struct CliRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // stdout
  std::string err;  // stderr
};

struct CliFixture : ::testing::Test {
  TempDir dir;
  std::string prog = dir.str() + "/prog";  // --program-dir
  std::string temp = dir.str() + "/tmp";

  void SetUp() override;
  // `vesk ARGS --program-dir PROG`, stdin from the file stdinFrom.
  CliRun vesk(const std::string& args, const std::string& stdinFrom = "/dev/null") const;
  // The same with stdinText as stdin.
  CliRun vesk(const std::string& args, const std::string& stdinFrom, const std::string& stdinText) const;
  // verudov.cfg with one login server and no update server.
  void loginConfig(const std::string& loginServer) const;
  // The main window probes every listed server at once: the back end keeps one, on loopback.
  static void keepOneLoopbackServer(const Backend& backend);
};

}  // namespace vesk::test
