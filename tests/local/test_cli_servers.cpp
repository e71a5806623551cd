// vesk servers against the reference back end: tabs and rows as the main window holds them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/Backend.h"
#include "support/CliFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

struct CliServers : test::CliFixture {
  std::pair<int, std::string> run(const std::string& args) const {
    test::CliRun r = vesk("servers " + args);
    return {r.status, r.out};
  }
};

}  // namespace

TEST_F(CliServers, JsonHoldsTheTabsAndEveryRowAfterTheProbe) {
  // The demo servers sit at loopback addresses: the probe answers on this machine.
  test::Backend b;
  loginConfig(b.baseUrl());
  auto [rc, out] = run("--user demo --password demo123 --json");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(
      out.rfind("{\"tabs\": [\"全部线路\", \"美国\", \"日本\", \"香港\", \"中国\", \"免费\"], \"servers\": [",
                0),
      0u)
      << out;
  EXPECT_NE(out.find("{\"name\": \"美国01\", \"info\": \"美国洛杉矶 CN2直连线路\", \"latency\": \"0\", "
                     "\"load\": \"18%\", "
                     "\"ip\": \"127.0.1.1\", \"allow\": \"1\", \"connected\": \"0\", \"port\": \"1194\", "
                     "\"proto\": \"1234\", \"vip\": \"1\", \"area\": \"美国\"}"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find("\"latency\": \"-\""), std::string::npos);  // every row measured
  // Left through the normal close path: the working files are gone.
  EXPECT_FALSE(fs::exists(test::workDirIn(temp) + "/vesksv"));
  EXPECT_FALSE(fs::exists(test::workDirIn(temp) + "/veskcfg"));
}

TEST_F(CliServers, AreaTabFiltersAndUnknownAreasAndRefusalsAreErrors) {
  test::Backend b;
  loginConfig(b.baseUrl());
  auto [rc, out] = run("--user demo --password demo123 --area 日本");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("日本01\t"), std::string::npos);
  EXPECT_NE(out.find("日本02\t"), std::string::npos);
  EXPECT_EQ(out.find("美国01"), std::string::npos);

  EXPECT_EQ(run("--user demo --password demo123 --area 火星").first, 1);
  auto refused = run("--user demo --password nope");
  EXPECT_EQ(refused.first, 1);
  EXPECT_NE(refused.second.find("错误信息如下"), std::string::npos);
  EXPECT_EQ(run("--password x").first, 2);
}
