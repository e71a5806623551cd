// `make demo` with a display, as root: the GUI runs in the lab's client namespace on the test's own
// X desktop, logs in against the lab's back end, and the lab goes when the GUI ends (unless it was
// up before). Labels gui, desktop and netns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "support/Lab.h"
#include "support/TestSupport.h"
#include "support/XSession.h"

namespace fs = std::filesystem;
using namespace vesk::test;

namespace {

constexpr int kDemoBoundMs = 120000;  // the lab's start, the GUI's start, login, probe and picture
constexpr const char* kTitle = "VESK加速器 Ver:1.2";

// The inode of a network namespace: of a process, or of a name under /run/netns.
ino_t netnsInode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool namespaceExists(const std::string& name) {
  return fs::exists("/run/netns/" + name);
}

// A process named verudov inside the network namespace `ns`; 0 when there is none.
pid_t verudovIn(const std::string& ns) {
  const ino_t want = netnsInode("/run/netns/" + ns);
  std::error_code ec;  // processes come and go while the list is read
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile((e.path() / "comm").string()) != "verudov\n") continue;
    if (want != 0 && netnsInode((e.path() / "ns/net").string()) == want)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

class DesktopDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the lab's network namespaces)";
    try {
      x_ = std::make_unique<XSession>();
    } catch (const XSession::Unavailable& e) {
      GTEST_SKIP() << "no X server for the desktop tests: " << e.what();
    }
    Lab::removeStale();
  }

  // Runs scripts/demo.sh with the session's display and LAB_ID=id; waits for its main window.
  void startDemo(const std::string& id) {
    auto env = x_->env();
    env["LAB_ID"] = id;
    const std::string build = fs::path(binDir()).parent_path().string();
    demo_ = std::make_unique<Child>(
        std::vector<std::string>{"bash", sourceDir() + "/scripts/demo.sh", build, "--user", "demo",
                                 "--password", "demo123", "--screenshot", dir_.file("main.png")},
        env, output());
    pid_t gui = 0;
    ASSERT_TRUE(
        waitUntil([&] { return (gui = verudovIn(id + "-cli")) != 0 || !demo_->running(); }, kDemoBoundMs))
        << "no GUI in the lab; the demo said: " << readFile(output());
    ASSERT_NE(gui, 0) << "the demo ended without the GUI in the lab: " << readFile(output());
    // The main window on the test's display: logged in against the lab's back end, which only
    // the lab's namespaces reach.
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const auto& w : x_->windowsOf(gui))
            if (w.viewable && w.name == kTitle && w.width == 732) return true;
          return false;
        },
        kDemoBoundMs))
        << readFile(output());
  }

  // The demo ends with the GUI, which ends once it has taken its picture.
  int waitForEnd() {
    if (!waitUntil([&] { return !demo_->running(); }, kDemoBoundMs)) return -2;
    return demo_->stop();
  }

  std::string output() const { return dir_.file("demo.out"); }

  // Every line is the demo's own (or the GUI's word on its picture): nothing from Qt.
  void expectQuiet() {
    std::istringstream in(readFile(output()));
    for (std::string line; std::getline(in, line);)
      EXPECT_TRUE(line.rfind("demo: ", 0) == 0 || line.rfind("screenshot: ", 0) == 0) << line;
  }

  std::unique_ptr<XSession> x_;
  TempDir dir_;
  std::unique_ptr<Child> demo_;
};

TEST_F(DesktopDemo, TheGuiRunsInTheLabAndTheLabGoesWithIt) {
  const std::string id =
      "vt" + std::to_string(::getpid()) + "x0";  // taken down by a later run if this one dies
  ASSERT_NO_FATAL_FAILURE(startDemo(id));
  EXPECT_EQ(waitForEnd(), 0) << readFile(output());
  EXPECT_TRUE(fs::exists(dir_.file("main.png")));
  EXPECT_FALSE(namespaceExists(id + "-cli"));
  EXPECT_FALSE(namespaceExists(id + "-srv"));
  EXPECT_FALSE(fs::exists("/run/vesk-lab/" + id));
  expectQuiet();
}

TEST_F(DesktopDemo, ALabThatWasUpStaysUp) {
  Lab lab;
  ASSERT_NO_FATAL_FAILURE(startDemo(lab.id()));
  EXPECT_EQ(waitForEnd(), 0) << readFile(output());
  EXPECT_TRUE(namespaceExists(lab.clientNs()));
  EXPECT_TRUE(lab.inClient({"true"}).ok());
  EXPECT_EQ(verudovIn(lab.clientNs()), 0);
  expectQuiet();
}

}  // namespace
