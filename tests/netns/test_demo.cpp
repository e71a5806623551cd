// `make demo` without a display, as root (scripts/demo.sh): it brings up a lab of its own, connects
// with `vesk connect` over OpenVPN-UDP and over PPTP, pings through each tunnel, has the GUI
// picture its connected main window offscreen, and takes the lab down again; interrupted while
// connected, it still ends the link and takes the lab down.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Lab.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr int kDemoMs = 400000;       // the whole demo; it takes about 25 s in the lab
constexpr int kConnectedMs = 120000;  // the lab's start and the first connect
constexpr int kEndMs = 90000;         // the disconnect, the program's exit and the lab's end

class DemoWithoutDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_ROOT();
    if (!fs::exists(test::binDir() + "/verudov")) GTEST_SKIP() << "the GUI program is not built";
    test::Lab::removeStale();
  }
  void TearDown() override {
    // Whatever the demo left, should it have left anything, goes (the checks above have seen it).
    test::runCommand({"env", "LAB_ID=" + id, "VESK_BUILD=" + build(), "bash",
                      test::sourceDir() + "/scripts/lab.sh", "down"});
  }

  static std::string build() { return fs::path(test::binDir()).parent_path().string(); }
  // The demo as `make demo` runs it, without a display, with a lab and a directory of its own.
  std::vector<std::string> demo() const {
    return {"env",
            "-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "LAB_ID=" + id,
            "VESK_DEMO_DIR=" + dir.str(),
            "bash",
            test::sourceDir() + "/scripts/demo.sh",
            build()};
  }

  // Nothing of the lab is left: no namespace, no directory, no process started on its program
  // directory (vesk, verudov) or in its state directory (openvpn, the servers).
  void expectLabGone() const {
    EXPECT_FALSE(fs::exists("/run/netns/" + id + "-cli"));
    EXPECT_FALSE(fs::exists("/run/netns/" + id + "-srv"));
    EXPECT_FALSE(fs::exists("/run/vesk-lab/" + id));
    const std::string mark = "/run/vesk-lab/" + id + "/";
    std::error_code ec;  // processes come and go while the list is read
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string cmdline = test::readFile((e.path() / "cmdline").string());
      for (char& c : cmdline)
        if (c == '\0') c = ' ';
      EXPECT_EQ(cmdline.find(mark), std::string::npos) << e.path().filename() << ": " << cmdline;
    }
  }

  // Distinct colours of a PNG, counted by ImageMagick (scripts/setup.sh installs it).
  static int colours(const std::string& png) {
    test::CommandResult r = test::runCommand({"identify", "-format", "%k", png});
    return r.ok() ? std::stoi(r.output) : -1;
  }

  // The test process's pid in it: a later run takes the lab down should this one die.
  std::string id = "vt" + std::to_string(::getpid()) + "x900";
  test::TempDir dir;
};

TEST_F(DemoWithoutDisplay, ConnectsOverOpenVpnAndPptpPicturesTheConnectedWindowAndLeavesNothing) {
  const test::CommandResult r = test::runCommand(demo(), {}, kDemoMs);
  ASSERT_EQ(r.status, 0) << r.output;

  for (const std::string mode : {"OpenVPN-UDP", "PPTP"}) {
    SCOPED_TRACE(mode);
    // demo:   MODE SERVER: routes B before, D while connected, A after; ping PEER via DEV: R/T received
    std::smatch m;
    const std::regex line("\ndemo:   " + mode +
                          " \\S+: routes (\\d+) before, (\\d+) while connected, (\\d+) after; "
                          "ping \\S+ via (\\S+): (\\d+)/(\\d+) received\n");
    ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
    EXPECT_GT(std::stoi(m[2]), std::stoi(m[1])) << m[0];
    EXPECT_EQ(m[3], m[1]) << m[0];
    EXPECT_NE(m[4], "eth0") << m[0];
    EXPECT_GT(std::stoi(m[5]), 0) << m[0];
  }
  const std::string png = dir.file("connected.png");
  EXPECT_NE(r.output.find("demo:   screenshot of the connected main window: " + png + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_GT(colours(png), 16) << png;
  EXPECT_NE(r.output.find("demo: every step succeeded\n"), std::string::npos) << r.output;
  expectLabGone();
}

// SIGINT to the demo (only to the script: its programs do not see it themselves) while vesk is
// connected over OpenVPN.
TEST_F(DemoWithoutDisplay, InterruptedWhileConnectedEndsTheLinkAndTakesTheLabDown) {
  test::NsProcess p("", demo());
  ASSERT_NO_THROW(p.waitLine("demo: connected after", kConnectedMs));
  p.signal(SIGINT);
  EXPECT_EQ(p.waitExit(kEndMs), 130) << p.out();
  EXPECT_NE(p.out().find("demo: interrupted\n"), std::string::npos) << p.out();
  EXPECT_NE(p.out().find("demo: the lab is down\n"), std::string::npos) << p.out();
  EXPECT_EQ(p.out().find("FAILED"), std::string::npos) << p.out();
  expectLabGone();
}

}  // namespace
}  // namespace vesk
