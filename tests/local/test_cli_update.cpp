// vesk login runs the update check first: --update answers the offer, stdin that is not a
// terminal declines it; the check's conversation and each file's progress go to stderr, stdout
// keeps the command's own result.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/Backend.h"
#include "support/CannedServer.h"
#include "support/CliFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

using test::CliRun;

constexpr const char* kAccount = "srvname=VIP用户\nexpiration=2027-12-31\ncomblimit=不限\n";

struct CliUpdate : test::CliFixture {
  test::Backend be;
  std::string payload;

  void SetUp() override {
    CliFixture::SetUp();
    keepOneLoopbackServer(be);

    std::string servers =
        "UpdateServerCount=1\r\nUpdateServer1=" + be.baseUrl() +
        "\r\nSoftInfoUrl={UpdateServer}/update/verudov.cfg\r\nLoginServerCount=1\r\nLoginServer1=" +
        be.baseUrl() + "\r\n";
    test::writeFile(prog + "/verudov.cfg",
                    "[zoradad]\r\n" + servers + "[File1]\r\nVersion=1\r\nFilename=a.txt\r\n");
    test::writeFile(
        (be.filesDir() / "verudov.cfg").string(),
        "[zoradad]\r\n" + servers +
            "FilesCount=1\r\n[File1]\r\nVersion=2\r\nFilename=a.txt\r\nUrl={UpdateServer}/update/a\r\n");
    // Large enough for the transfer to be seen on its way.
    payload.resize(4 << 20);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    test::writeFile((be.filesDir() / "a").string(), payload);
  }

  CliRun run(const std::string& args, const std::string& stdinFrom = "/dev/null") const {
    return vesk("login --user demo --password demo123 " + args, stdinFrom);
  }
};

}  // namespace

TEST_F(CliUpdate, YesInstallsTheFileShowingItsProgress) {
  CliRun r = run("--update=yes");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAccount);
  EXPECT_EQ(test::readFile(prog + "/a.txt"), payload);
  EXPECT_EQ(r.err.rfind("正在检查有无更新……\n有 1 个文件需要更新！ [y/n] y\n正在更新--a.txt  0%\n", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("\n更新完毕！\n"), std::string::npos) << r.err;
  // Progress lines rise by at least ten points each (a last 100 % may follow closer).
  std::regex progress("正在更新--a\\.txt  ([0-9]+)%\n");
  int last = -10;
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), progress), end; it != end; ++it) {
    int percent = std::stoi((*it)[1]);
    EXPECT_TRUE(percent >= last + 10 || (percent == 100 && last < 100)) << r.err;
    last = percent;
  }
}

TEST_F(CliUpdate, NoOrANonTerminalStdinDeclines) {
  for (const char* args : {"--update=no", "--update no", ""}) {
    SCOPED_TRACE(args);
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAccount);
    EXPECT_NE(r.err.find("有 1 个文件需要更新！ [y/n] n\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n放弃更新！\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("%"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(prog + "/a.txt"));
  }
  EXPECT_EQ(run("--update=maybe").status, 2);
}

TEST_F(CliUpdate, TheUpdateLimitStopsAnUpdateThatDoesNotEnd) {
  // The file trickles in for a minute; the limit of one second stops it and the login goes on.
  test::CannedServer trickling(test::httpResponse(200, "", std::string(3000, 'x')),
                               test::CannedServer::Mode::Trickle);
  std::string manifest = test::readFile((be.filesDir() / "verudov.cfg").string());
  manifest.replace(manifest.find("{UpdateServer}/update/a"), 23, trickling.base() + "/a");
  test::writeFile((be.filesDir() / "verudov.cfg").string(), manifest);
  CliRun r = run("--update=yes --update-limit=1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAccount);
  EXPECT_NE(r.err.find("vesk: the update did not finish within 1 s; stopping it as 终止更新 does\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n放弃更新！\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(prog + "/a.txt"));
  EXPECT_TRUE(trickling.waitClientClosed(5000));
  for (const char* bad : {"--update-limit=0", "--update-limit=x", "--update-limit=86401", "--update-limit"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(bad).status, 2);
  }
}
