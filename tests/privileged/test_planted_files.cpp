// Another local user plants files and links in the shared temporary directory before the
// victim's program starts: the program (vesk servers, run as the victim) must neither use them nor
// write through them, and must refuse a working directory that is not its user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "privileged/RunAs.h"
#include "support/Backend.h"
#include "support/CannedServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;
using test::kPlanterUid;
using test::kVictimUid;

namespace {

struct Case {
  const char* name;
  // The elaborated type name declares Planted here, so it can be used before its definition below.
  std::function<void(const struct Planted&)> plant;
  // A refused case expects exit status 1 and the "无法使用工作目录" message naming the working directory.
  bool refused;  // the victim's program must refuse to start
};

// Stable test names: the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// shared is the sticky temporary directory handed over as temp, pub is the planter's
// world-writable directory, and work is the victim's expected working directory, e.g.
// ".../shared/vesk-61002".
struct Planted {
  std::string shared, pub, work;
  std::string planterServer;  // base URL of a server that records what reaches it
};

const std::string kPassword = "s3cret-demo123";

const Case kCases[] = {
    {"ReadOnlyConfigCopy",
     [](const Planted& p) {
       // A config that names the planter's server as the login server; if it were read, the login
       // would reach that server and requests() would not be empty.
       test::plantFile(p.shared + "/veskcfg",
                       "[zoradad]\r\nLoginServerCount=1\r\nLoginServer1=" + p.planterServer + "\r\n", 0444,
                       kPlanterUid);
     },
     false},
    {"ServerStore",
     [](const Planted& p) {
       // The planted server list names planted01, which must not appear in the output.
       test::plantFile(p.shared + "/vesksv", "[NASLIST]\r\nplanted01=198.18.0.9\r\n", 0444, kPlanterUid);
     },
     false},
    {"SavedSettings",
     [](const Planted& p) {
       // Planted settings with username=planted; a passing run leaves username=victim in the
       // victim's own copy.
       test::plantFile(p.shared + "/veskuif.dat",
                       "[userinfo]\r\nusername=planted\r\npassword=x\r\nsaveinfo=1\r\n", 0444, kPlanterUid);
     },
     false},
    {"SettingsLink",
     [](const Planted& p) {
       test::plantFile(p.pub + "/loot", "", 0666, kPlanterUid);
       // A write through this link would change loot, which planterFiles records before and after
       // the run.
       test::plantLink(p.shared + "/veskuif.dat", p.pub + "/loot", kPlanterUid);
     },
     false},
    {"WorkDirOfAnotherUser", [](const Planted& p) { test::plantDir(p.work, 0777, kPlanterUid); }, true},
    {"WorkDirLink", [](const Planted& p) { test::plantLink(p.work, p.pub, kPlanterUid); }, true},
    {"WorkDirOpenToOthers", [](const Planted& p) { test::plantDir(p.work, 0777, kVictimUid); }, true},
};

// Members are initialised in declaration order, so dir exists before prog, home and p are built
// from its path.
class PlantedFiles : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (files of other users, setpriv)";
    // 0755 lets the victim and the planter uids enter dir.
    fs::permissions(dir.path(), fs::perms(0755));
    // Root owns this directory; with 01777 anyone may create entries, but only an entry's owner
    // may remove it.
    test::plantDir(p.shared, 01777, 0);
    test::plantDir(p.pub, 0777, kPlanterUid);
    test::plantDir(home, 0700, kVictimUid);
    test::plantDir(home + "/run", 0700, kVictimUid);
    fs::create_directories(prog);
    // One listed server, on loopback.
    std::stringstream listing(be.admin({"server", "list"}).output);
    std::string line;
    while (std::getline(listing, line))
      if (!line.empty()) be.admin({"server", "del", line.substr(0, line.find('\t'))});
    ASSERT_EQ(be.admin({"server", "add", "本地01", "127.0.0.1", "1194", "1234", "免费"}).status, 0);
    ASSERT_EQ(be.admin({"account", "add", "victim", kPassword}).status, 0);
    test::writeFile(
        prog + "/verudov.cfg",
        "[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\nLoginServer1=" + be.baseUrl() + "\r\n");
    test::writeFile(prog + "/route.dat", "[加速模式]\r\n海外加速=MeToLocalGW\r\n");
  }

  test::RunResult runVictim() {
    // temp points the program at the shared directory where the planter worked.
    return test::runAs(kVictimUid,
                       {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                        "XDG_RUNTIME_DIR=" + home + "/run", "temp=" + p.shared, "PATH=/usr/bin:/bin"},
                       {test::binDir() + "/vesk", "servers", "--user", "victim", "--password", kPassword,
                        "--update=no", "--program-dir", prog});
  }

  test::TempDir dir;
  std::string prog = dir.str() + "/prog";
  std::string home = dir.str() + "/home";
  test::Backend be;
  // Answers every request with the same response and records it.
  test::CannedServer planter{test::httpResponse(200, "", "0000no-planted")};
  Planted p{dir.str() + "/shared", dir.str() + "/pub",
            dir.str() + "/shared/vesk-" + std::to_string(kVictimUid), planter.base()};
};

// Every file below dir that the planter owns, with its content.
std::string planterFiles(const fs::path& root) {
  // lstat does not follow links, so only regular files owned by the planter count: loot and
  // planted copies, not the links themselves.
  std::string all;
  for (const auto& e :
       fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == kPlanterUid && S_ISREG(st.st_mode))
      all += e.path().string() + ":" + test::readFile(e.path().string()) + "\n";
  }
  return all;
}

}  // namespace

TEST_P(PlantedFiles, AreNeitherUsedNorWrittenThrough) {
  const Case& c = GetParam();
  c.plant(p);
  // Snapshot taken after planting and before the victim runs, so any later change shows.
  std::string plantedBefore = planterFiles(dir.path());
  test::RunResult r = runVictim();

  EXPECT_TRUE(planter.requests().empty()) << "the credentials went to the planter's server\n" << r.out;
  EXPECT_EQ(planterFiles(dir.path()), plantedBefore) << "a planted file was changed";
  if (c.refused) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("无法使用工作目录 " + p.work), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("本地01"), std::string::npos) << r.out;
    return;
  }
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("本地01\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("planted01"), std::string::npos) << r.out;
  // The victim's own directory, and its saved settings in it, owner-only.
  struct stat st {};
  // lstat, so a link left at work fails the directory check.
  ASSERT_EQ(::lstat(p.work.c_str(), &st), 0) << r.out;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, kVictimUid);
  // Mask 07777 keeps the permission, setuid, setgid and sticky bits, e.g. 040700 becomes 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::string settings = p.work + "/veskuif.dat";
  ASSERT_EQ(::lstat(settings.c_str(), &st), 0) << r.out;
  EXPECT_EQ(st.st_uid, kVictimUid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(test::readFile(settings).find("username=victim"), std::string::npos);
}

// Each case's name becomes the test name, e.g.
// SharedTemp/PlantedFiles.AreNeitherUsedNorWrittenThrough/ServerStore.
INSTANTIATE_TEST_SUITE_P(SharedTemp, PlantedFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });
