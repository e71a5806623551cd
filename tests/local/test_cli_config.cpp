// vesk config: the effective configuration of a plain and of a stored verudov.cfg.
#include <gtest/gtest.h>

#include "support/CliFixture.h"

namespace vesk {
namespace {

using CliConfig = test::CliFixture;

// The written file uses a lowercase key, a quoted value and a non-numeric FilesCount. The printout
// shows each key in its canonical case, the quotes stripped, and FilesCount as 0. Keys the file
// lacks get their built-in values. LoginUrl keeps its {LoginServer} placeholder unexpanded.
TEST_F(CliConfig, PlainAndStoredConfigurationPrintTheSameKeys) {
  const std::string cfg = prog + "/verudov.cfg";
  test::writeFile(cfg,
                  "[ZORADAD]\r\nloginservercount=2\r\nLoginServer1=http://a\r\nLoginServer2=\"http://b\"\r\n"
                  "WebUrl=http://web\r\nDefaultProto=OpenVPN-TCP\r\nFilesCount=x\r\n");
  const test::CliRun plain = vesk("config");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out,
            "LoginServerCount=2\nLoginServer1=http://a\nLoginServer2=http://b\n"
            "LoginUrl={LoginServer}/radiusmanager/login/LoginFrom2.php\nWebUrl=http://web\n"
            "GonggaoUrl=http://127.0.0.1:8780\nGuanggaoUrl=http://127.0.0.1:8780\nDefaultProto=OpenVPN-TCP\n"
            "UpdateServerCount=1\nUpdateServer1=http://127.0.0.1:8780\n"
            "SoftInfoUrl=http://127.0.0.1:8780/verudov.cfg\nFilesCount=0\n");

  // Encoding rewrites the file in place. The next lines then check that config reads the stored
  // form the same way as the plain one.
  EXPECT_EQ(vesk("config encode " + cfg).status, 0);
  const std::string stored = test::readFile(cfg);
  // The stored form opens with this fixed four-byte prefix instead of the text, which tells the
  // two forms apart.
  EXPECT_EQ(stored.substr(0, 4), std::string("\x00\x01\xA4\xFF", 4));
  EXPECT_EQ(vesk("config").out, plain.out);
  EXPECT_EQ(test::readFile(cfg), stored);  // reading leaves it as it was

  // Decoding must turn the stored file back into one that prints identically, so encode and decode
  // round-trip.
  EXPECT_EQ(vesk("config decode " + cfg).status, 0);
  EXPECT_EQ(vesk("config").out, plain.out);
}

TEST_F(CliConfig, MissingFileAndBadUsageAreClearErrors) {
  // With no verudov.cfg in the program directory, the command fails at run time with status 1.
  // Usage errors below give status 2.
  EXPECT_EQ(vesk("config").status, 1);
  EXPECT_EQ(vesk("config encode").status, 2);
  EXPECT_EQ(vesk("frobnicate").status, 2);
  EXPECT_NE(vesk("config --help").out.find("usage: vesk config"), std::string::npos);
}

}  // namespace
}  // namespace vesk
