// vesk config: the effective configuration of a plain and of a stored verudov.cfg.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "support/TestSupport.h"

namespace {
// Runs cmd through the shell with popen and gathers its standard output, reading it in pieces of
// at most 4095 characters. Stderr is not captured, so the tests below send it to /dev/null when
// they only need the exit code. When popen fails, nothing is read and the output is empty.
std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  while (p && fgets(buf.data(), buf.size(), p)) out += buf.data();
  int status = p ? pclose(p) : -1;
  // rc receives the exit code taken out of the wait status, not the raw status, so callers compare
  // it against plain values such as 0, 1 and 2.
  if (rc) *rc = WEXITSTATUS(status);
  return out;
}
}  // namespace

TEST(CliConfig, PlainAndStoredConfigurationPrintTheSameKeys) {
  vesk::test::TempDir dir;
  vesk::test::writeFile(dir.file("verudov.cfg"),
                        "[ZORADAD]\r\nloginservercount=2\r\nLoginServer1=http://a\r\nLoginServer2=\"http://b\"\r\n"
                        "WebUrl=http://web\r\nDefaultProto=OpenVPN-TCP\r\nFilesCount=x\r\n");
  std::string vesk = vesk::test::binDir() + "/vesk";
  // Each command below runs with the variable temp pointing at the test's directory.
  std::string env = "temp=" + dir.str() + " ";
  int rc = -1;
  std::string plain = run(env + vesk + " config --program-dir " + dir.str(), &rc);
  EXPECT_EQ(rc, 0);
  // Keys absent from the file still appear with default values, in a fixed order.
  EXPECT_EQ(plain,
            "LoginServerCount=2\nLoginServer1=http://a\nLoginServer2=http://b\n"
            "LoginUrl={LoginServer}/radiusmanager/login/LoginFrom2.php\nWebUrl=http://web\n"
            "GonggaoUrl=http://127.0.0.1:8780\nGuanggaoUrl=http://127.0.0.1:8780\nDefaultProto=OpenVPN-TCP\n"
            "UpdateServerCount=1\nUpdateServer1=http://127.0.0.1:8780\n"
            "SoftInfoUrl=http://127.0.0.1:8780/verudov.cfg\nFilesCount=0\n");

  // encode rewrites the file in place into its stored form.
  run(env + vesk + " config encode " + dir.file("verudov.cfg"), &rc);
  EXPECT_EQ(rc, 0);
  std::string stored = vesk::test::readFile(dir.file("verudov.cfg"));
  // The stored form begins with the four header bytes checked here.
  EXPECT_EQ(stored.substr(0, 4), std::string("\x00\x01\xA4\xFF", 4));
  // Reading the stored file must give the same output as the plain one.
  EXPECT_EQ(run(env + vesk + " config --program-dir " + dir.str()), plain);
  EXPECT_EQ(vesk::test::readFile(dir.file("verudov.cfg")), stored);  // reading leaves it as it was

  run(env + vesk + " config decode " + dir.file("verudov.cfg"), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(run(env + vesk + " config --program-dir " + dir.str()), plain);
}

TEST(CliConfig, MissingFileAndBadUsageAreClearErrors) {
  vesk::test::TempDir dir;
  std::string vesk = vesk::test::binDir() + "/vesk";
  int rc = 0;
  // Exit code 1 means the file is missing; 2 means bad usage, either encode without a path or an
  // unknown subcommand.
  run(vesk + " config --program-dir " + dir.str() + " 2>/dev/null", &rc);
  EXPECT_EQ(rc, 1);
  run(vesk + " config encode 2>/dev/null", &rc);
  EXPECT_EQ(rc, 2);
  run(vesk + " frobnicate 2>/dev/null", &rc);
  EXPECT_EQ(rc, 2);
  // The help text goes to standard output, since run captures nothing else.
  EXPECT_NE(run(vesk + " config --help").find("usage: vesk config"), std::string::npos);
}
