// An update whose program file does not fit on the program directory's file system: the program
// directory is a small tmpfs, mounted in a mount namespace of its own (unshare), so the mount
// ends with the namespace's last process whatever happens to the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "privileged/RunAs.h"
#include "support/Backend.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// Inside the namespace: mount, fill the program directory, run the program, keep what is left
// of the program directory in $OUT (outside the tmpfs).
constexpr const char* kScript = R"(set -u
mount -t tmpfs -o size=200k,mode=0755 vesk-full "$PROG" || exit 90
cp -a "$STAGE/." "$PROG/" || exit 91
"$VESK" login --user demo --password demo123 --update=yes --program-dir "$PROG" >"$OUT/log" 2>&1
echo $? >"$OUT/status"
ls -A "$PROG" >"$OUT/list"
cp "$PROG/verudov" "$OUT/verudov" || exit 92
)";

struct FullDisk : ::testing::Test {
  test::TempDir dir;
  std::string stage = dir.str() + "/stage", prog = dir.str() + "/prog", out = dir.str() + "/out";
  test::Backend be;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mount namespace, tmpfs)";
    for (const std::string& d : {stage, prog, out, dir.str() + "/tmp", dir.str() + "/run"})
      fs::create_directories(d);
    std::stringstream listing(be.admin({"server", "list"}).output);
    std::string line;
    while (std::getline(listing, line))
      if (!line.empty()) be.admin({"server", "del", line.substr(0, line.find('\t'))});
    std::string servers =
        "UpdateServerCount=1\r\nUpdateServer1=" + be.baseUrl() +
        "\r\nSoftInfoUrl={UpdateServer}/update/verudov.cfg\r\nLoginServerCount=1\r\nLoginServer1=" +
        be.baseUrl() + "\r\n";
    test::writeFile(stage + "/verudov.cfg",
                    "[zoradad]\r\n" + servers + "[File1]\r\nVersion=1\r\nFilename=verudov\r\n");
    test::writeFile(stage + "/verudov", std::string(100000, 'o'));
    fs::permissions(stage + "/verudov", fs::perms(0755));
    test::writeFile(
        (be.filesDir() / "verudov.cfg").string(),
        "[zoradad]\r\n" + servers +
            "FilesCount=1\r\n[File1]\r\nVersion=2\r\nFilename=verudov\r\nUrl={UpdateServer}/update/prog\r\n");
    test::writeFile((be.filesDir() / "prog").string(), std::string(300000, 'n'));
  }
};

}  // namespace

TEST_F(FullDisk, TheOldProgramFileStaysAndNothingIsStarted) {
  test::RunResult r =
      test::runCommand({"unshare", "--mount", "--propagation", "private", "sh", "-c", kScript},
                       {"PROG=" + prog, "STAGE=" + stage, "OUT=" + out, "VESK=" + test::binDir() + "/vesk",
                        "temp=" + dir.str() + "/tmp", "XDG_CONFIG_HOME=" + dir.str() + "/config",
                        "XDG_STATE_HOME=" + dir.str() + "/state", "XDG_RUNTIME_DIR=" + dir.str() + "/run"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string log = test::readFile(out + "/log");
  EXPECT_EQ(test::readFile(out + "/status"), "0\n") << log;
  EXPECT_NE(log.find("\n更新  verudov 失败！\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("更新完毕！"), std::string::npos) << log;
  EXPECT_EQ(log.find("restarted"), std::string::npos) << log;
  std::string program = test::readFile(out + "/verudov");
  EXPECT_TRUE(program == std::string(100000, 'o'))
      << program.size() << " bytes, starting " << program.substr(0, 8);
  // No half file, no moved-aside copy, no staging file left on the full file system.
  EXPECT_EQ(test::readFile(out + "/list"), "verudov\nverudov.cfg\n") << log;
  // The mount went with its namespace.
  EXPECT_TRUE(fs::is_empty(prog));
}
