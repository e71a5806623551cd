// Start-up and the login window on the virtual loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "app/Program.h"
#include "app/WebPages.h"
#include "common/ProfileFile.h"
#include "common/StoredForm.h"
#include "os/fake/FakePlatform.h"
#include "support/AppDoubles.h"
#include "support/FakeUi.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace fs = std::filesystem;
using namespace vesk;
using vesk::test::readFile;
using vesk::test::writeFile;

namespace {

// A plain configuration with no update servers and one login server on a local port. It has no
// GuanggaoUrl entry, so that setting keeps its default.
const char* kPlainCfg =
    "[zoradad]\r\nUpdateServerCount=0\r\nLoginServerCount=1\r\nLoginServer1=http://127.0.0.1:9\r\n"
    "WebUrl=http://web.example\r\nGonggaoUrl=http://web.example/notice\r\n";

// Each test gets a Program over the fixture's context. Repair and the login check are scripted, so
// they only record what happened and never run for real.
struct LoginFixture : test::WindowFixture {
  std::unique_ptr<app::Program> program;
  std::vector<std::string> calls;  // order of observable steps
  int chkCalls = 0;
  // Sets both the answer text and the result of the scripted login check; while false, the check
  // refuses with a "0000no-" answer.
  bool loginAccepts = false;

  void SetUp() override {
    WindowFixture::SetUp();
    writeFile(prog + "verudov.cfg", kPlainCfg);
    writeFile(prog + "route.dat", "[加速模式]\r\n全部加速=AllToRemoteGW\r\n");
    test::scriptRepair(*ctx, [this] { calls.push_back("repair"); });
    test::scriptLogin(*ctx, [this](const std::string& u, const std::string&, std::string& answer) {
      ++chkCalls;
      calls.push_back("chkUser:" + u);
      answer = loginAccepts ? "0000yes|srvname,VIP|_" : "0000no-bad password";
      return loginAccepts;
    });
    // The Program is built after the files are written and the scripts installed, so start() finds
    // both.
    program = std::make_unique<app::Program>(*ctx);
  }
  void TearDown() override {
    // The program is destroyed before the context it was constructed from.
    program.reset();
    ctx.reset();
  }

  app::TFrmLogin& login() { return *ctx->FrmLogin; }
  // The ASSERTs here return only from this helper, so a failing caller carries on with the lines
  // after the call.
  void startAndWaitReady() {
    ASSERT_EQ(program->start(), app::StartResult::Ran);
    ASSERT_TRUE(loop.runUntil([&] { return login().initDone(); }, 5000));
  }
};

}  // namespace

TEST_F(LoginFixture, StartsWaitingForTheUpdateThenBecomesReadyAfterInit) {
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  EXPECT_EQ(login().form.caption(), "VESK加速器 Ver:1.2");
  EXPECT_TRUE(login().form.visible());
  EXPECT_EQ(login().StatusBar1.text(), "正在检测更新……");
  EXPECT_FALSE(login().BtLogin.enabled());
  EXPECT_TRUE(state.UpdateRunning);

  // Enter before init does nothing: the default button is disabled.
  login().EditUserName.setText("u");
  login().EditPassword.setText("p");
  login().form.pressEnter();
  EXPECT_EQ(chkCalls, 0);

  // The update window closes after its 500 ms check; the first one-second tick runs init.
  loop.runFor(999);
  EXPECT_FALSE(state.UpdateRunning);
  EXPECT_FALSE(login().initDone());
  loop.runFor(1);
  EXPECT_TRUE(login().initDone());
  EXPECT_EQ(login().StatusBar1.text(), "请输入账号、密码登录");
  EXPECT_TRUE(login().BtLogin.enabled());
  EXPECT_FALSE(login().Timer1.enabled());
  EXPECT_EQ(state.WebUrl, "http://web.example");
  EXPECT_EQ(state.GuanggaoUrl, "http://127.0.0.1:8780");  // the default
  EXPECT_EQ(state.ConfigPath, work + "/veskcfg");
}

TEST_F(LoginFixture, WaitsAsLongAsTheUpdateWindowRuns) {
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  // With its timer off, the update window never finishes. The login timer keeps ticking, and init
  // keeps waiting until the form is closed and the next tick comes within 1000 ms.
  ctx->FrmUpdate->Timer1.setEnabled(false);  // the update check goes on and on
  loop.runFor(10000);
  EXPECT_FALSE(login().initDone());
  EXPECT_TRUE(login().Timer1.enabled());
  ctx->FrmUpdate->form.close();
  loop.runFor(1000);
  EXPECT_TRUE(login().initDone());
}

TEST_F(LoginFixture, InitPreparesFilesAndSettingsBeforeRepairAndKeepsTheButtonDisabledMeanwhile) {
  // Stored (scrambled) configuration, a stale server store, remembered credentials.
  common::EncodeConfigFile(prog + "verudov.cfg", temp, *fp.codePage);
  writeFile(work + "/vesksv", "[NASLIST]\r\nold=1.2.3.4\r\n");
  writeFile(work + "/veskuif.dat",
            fp.codePage->toAnsi("[userinfo]\r\nusername=张三\r\npassword=p w\r\nsaveinfo=1\r\n"));
  // This script checks the state at the moment repair runs: the button is still disabled, the
  // stored credentials are shown, the stale server store is gone, and exactly one hidden script
  // has been started.
  test::scriptRepair(*ctx, [this] {
    calls.push_back("repair");
    EXPECT_FALSE(login().BtLogin.enabled());
    EXPECT_EQ(login().EditUserName.text(), "张三");
    EXPECT_EQ(login().EditPassword.text(), "p w");
    EXPECT_TRUE(login().CheckBox1.checked());
    EXPECT_FALSE(fs::exists(work + "/vesksv"));
    ASSERT_EQ(fp.processes.requests.size(), 1u);
    EXPECT_EQ(fp.processes.requests[0].file, "DIZAVU.vbs");
    EXPECT_EQ(fp.processes.requests[0].show, platform::ShowCommand::Hide);
  });
  startAndWaitReady();
  EXPECT_EQ(calls, std::vector<std::string>{"repair"});
  // The working copy is plain (UTF-16LE, as the stored form holds it) with the same values.
  EXPECT_EQ(readFile(work + "/veskcfg").substr(0, 3), std::string("\xFF\xFE[", 3));
  EXPECT_EQ(state.WebUrl, "http://web.example");
  // The working route file made from route.dat begins with a section bracket.
  EXPECT_EQ(readFile(work + "/veskrt").substr(0, 1), "[");
}

TEST_F(LoginFixture, RememberedCredentialsAreNotShownWhenSaveInfoIsOff) {
  // With saveinfo=0 the stored name and password stay out of the fields.
  writeFile(work + "/veskuif.dat", "[userinfo]\r\nusername=u\r\npassword=p\r\nsaveinfo=0\r\n");
  startAndWaitReady();
  EXPECT_EQ(login().EditUserName.text(), "");
  EXPECT_EQ(login().EditPassword.text(), "");
  EXPECT_FALSE(login().CheckBox1.checked());
}

TEST_F(LoginFixture, EmptyFieldsAreRefusedWithoutARequest) {
  startAndWaitReady();
  login().BtLogin.click();
  EXPECT_EQ(dialogs.lastText(), "请输入用户名！");
  EXPECT_EQ(login().EditUserName.focusCount(), 1);
  // A name of one blank passes the name check, so the password check refuses next. Each refusal
  // focuses its own field once.
  login().EditUserName.setText(" ");
  login().BtLogin.click();
  EXPECT_EQ(dialogs.lastText(), "请输入密码！");
  EXPECT_EQ(login().EditPassword.focusCount(), 1);
  EXPECT_EQ(chkCalls, 0);
  EXPECT_TRUE(login().BtLogin.enabled());
}

TEST_F(LoginFixture, FailedLoginShowsTheAnswerAndReturnsToReady) {
  startAndWaitReady();
  login().EditUserName.setText("alice");
  login().EditPassword.setText("secret");
  login().BtLogin.click();
  EXPECT_EQ(chkCalls, 1);
  // The server's answer is shown word for word after the fixed failure text, and no credentials
  // file is written.
  EXPECT_EQ(dialogs.lastText(),
            "由于用户名、密码错误，或网络故障导致登录失败！\r\n错误信息如下：\r\n0000no-bad password");
  EXPECT_EQ(dialogs.shown.back().caption, "VESK加速器 Ver:1.2");
  EXPECT_TRUE(login().BtLogin.enabled());
  EXPECT_EQ(login().StatusBar1.text(), "");
  EXPECT_EQ(login().EditUserName.text(), "alice");
  EXPECT_EQ(login().EditPassword.text(), "secret");
  EXPECT_FALSE(fs::exists(work + "/veskuif.dat"));
}

TEST_F(LoginFixture, AcceptedLoginSavesSettingsAndHandsOverToTheMainWindow) {
  startAndWaitReady();
  loginAccepts = true;
  login().EditUserName.setText("alice");
  login().EditPassword.setText("secret");
  // Enter acts as the default button, which init has enabled.
  login().form.pressEnter();
  ASSERT_NE(ctx->FrmMain, nullptr);
  EXPECT_TRUE(ctx->FrmMain->form.visible());
  EXPECT_FALSE(login().form.visible());
  EXPECT_FALSE(login().BtLogin.enabled());
  EXPECT_EQ(login().StatusBar1.text(), "已登陆成功，正在引导系统……");
  EXPECT_EQ(state.LoginUser, "alice");
  common::ProfileFile saved(work + "/veskuif.dat", *fp.codePage);
  EXPECT_EQ(saved.readString("userinfo", "password", ""), "secret");
  // The checkbox was never ticked, so saveinfo is stored as "0", but the password is written all
  // the same.
  EXPECT_EQ(saved.readString("userinfo", "saveinfo", ""), "0");

  // Closing the main window ends the program and the exit routine removes the working files.
  ctx->FrmMain->form.close();
  EXPECT_TRUE(app.terminated());
  // runToEnd runs the exit routine. It removes the working configuration and route copies and
  // keeps the credentials file.
  program->runToEnd();
  EXPECT_FALSE(fs::exists(work + "/veskcfg"));
  EXPECT_FALSE(fs::exists(work + "/veskrt"));
  EXPECT_TRUE(fs::exists(work + "/veskuif.dat"));
}

TEST_F(LoginFixture, LinksOpenTheServicePagesAndTheCheckBoxSetsSaveInfo) {
  startAndWaitReady();
  // Clears the script launch that init made, so the indices below count only the two link clicks.
  fp.processes.requests.clear();
  login().L_ZcHy.click();
  login().L_Mfcs.click();
  ASSERT_EQ(fp.processes.requests.size(), 2u);
  EXPECT_EQ(fp.processes.requests[0].file, "Explorer.exe");
  // The address is passed to Explorer.exe inside double quotes, so a "&" in it stays part of one
  // argument.
  EXPECT_EQ(fp.processes.requests[0].parameters, "\"http://web.example/member.php?mod=register\"");
  EXPECT_EQ(fp.processes.requests[1].parameters,
            "\"http://web.example/member.php?mod=logging&action=login&viewlostpw=1\"");
  login().CheckBox1.click();
  EXPECT_TRUE(state.SaveInfo);
  login().CheckBox1.click();
  EXPECT_FALSE(state.SaveInfo);
}

TEST_F(LoginFixture, WithoutABrowserOpenerTheLinksShowTheirAddress) {
  startAndWaitReady();
  // With every process start failing, each link shows one OK-only dialog: kMsgOpenPageFailed
  // followed by its address.
  fp.processes.startSucceeds = false;
  struct Case {
    const char* name;
    ui::LinkLabel& link;
    const char* url;
  };
  for (const Case& c : {Case{"register", login().L_ZcHy, "http://web.example/member.php?mod=register"},
                        Case{"lost password", login().L_Mfcs,
                             "http://web.example/member.php?mod=logging&action=login&viewlostpw=1"}}) {
    SCOPED_TRACE(c.name);
    dialogs.shown.clear();
    c.link.click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, std::string(app::kMsgOpenPageFailed) + c.url);
    EXPECT_EQ(dialogs.shown[0].buttons, ui::MsgButtons::Ok);
  }
  // With an opener nothing is shown.
  fp.processes.startSucceeds = true;
  dialogs.shown.clear();
  login().L_ZcHy.click();
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(LoginFixture, AnUndeletableOldProgramFileDoesNotKeepTheLoginFromBecomingReady) {
  // A directory by that name cannot be removed with the file call: the bounded wait gives up.
  fs::create_directories(prog + "verudov.old/x");
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  loop.runFor(1000);
  EXPECT_TRUE(login().initDone());
  EXPECT_TRUE(login().BtLogin.enabled());
  // Init starts at the 1000 ms tick, then gives up on the old file within oldFileWaitLimitMs, with
  // 200 ms of slack for the loop.
  EXPECT_LE(loop.now(), 1000 + login().oldFileWaitLimitMs + 200);
}

TEST_F(LoginFixture, OldProgramFileLeftByAnUpdateIsDeleted) {
  writeFile(prog + "verudov.old", "old program");
  startAndWaitReady();
  EXPECT_FALSE(fs::exists(prog + "verudov.old"));
}

TEST_F(LoginFixture, MissingConfigurationEndsTheProgram) {
  fs::remove(prog + "verudov.cfg");
  program->start();
  EXPECT_EQ(dialogs.lastText(), "缺少重要文件verudov.cfg, 无法启动程序！");
  EXPECT_TRUE(app.terminated());
  // The program ends before init, so the login button is never enabled.
  EXPECT_FALSE(login().BtLogin.enabled());
}

TEST_F(LoginFixture, ClosingTheLoginWindowEndsTheProgram) {
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  login().form.close();
  EXPECT_TRUE(app.terminated());
}

TEST_F(LoginFixture, TheSystemsRequestToEndClosesTheFrontWindowThroughTheLoop) {
  EXPECT_FALSE(fp.endRequests.watching());
  startAndWaitReady();
  ASSERT_TRUE(fp.endRequests.watching());
  // Watching starts only once the program runs and stops when it is destroyed. The delivered
  // request is queued for the loop, so termination happens only when the loop runs.
  ASSERT_TRUE(fp.endRequests.deliver(15));
  EXPECT_FALSE(app.terminated());  // handled by the loop, not by the system's thread
  loop.runFor(10);
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(login().form.visible());
  program.reset();
  EXPECT_FALSE(fp.endRequests.watching());
}

TEST_F(LoginFixture, SecondInstanceEndsAtOnceWithoutAWindow) {
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  common::AppState state2;
  test::ScriptedDialogs dialogs2;
  ui::Application app2{loop, dialogs2};
  // The second program shares the fixture's loop and platform view but has its own state and
  // dialogs. It detects the first instance, creates no login window and shows nothing.
  app::AppContext ctx2(app2, fp.view(), state2);
  app::Program second(ctx2);
  EXPECT_EQ(second.start(), app::StartResult::AlreadyRunning);
  EXPECT_EQ(ctx2.FrmLogin, nullptr);
  EXPECT_TRUE(dialogs2.shown.empty());
}

TEST_F(LoginFixture, WhatInterruptedWritesLeftInTheWorkingDirectoryIsRemovedAtStart) {
  // A save killed between writing and renaming leaves the password in a temporary file.
  const std::vector<std::string> leftovers = {".veskuif.dat.0123456789abcdef.tmp",
                                              ".vesksv.fedcba9876543210.tmp",
                                              ".verudov.tmp.0011223344556677.part"};
  for (const auto& name : leftovers) writeFile(work + "/" + name, "[userinfo]\r\npassword=secret\r\n");
  // fcused and .keep.tmp do not match the leftover name patterns, so they must survive; only the
  // program's own interrupted writes are removed.
  writeFile(work + "/fcused", "1");
  writeFile(work + "/.keep.tmp", "not one of ours");
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(work + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(work + "/fcused"));
  EXPECT_TRUE(fs::exists(work + "/.keep.tmp"));
}

TEST_F(LoginFixture, AWorkingCopyThatCannotBeMadeEndsTheProgramWithTheReason) {
  // Something by the name that a copy cannot replace: the program must not read what is there.
  fs::create_directories(work + "/veskcfg/x");
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  // Making the copy fails at init; by 2000 ms the program has ended, and the message gives the
  // path and the system's reason.
  loop.runFor(2000);
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(login().initDone());
  EXPECT_EQ(dialogs.lastText(), "无法准备工作文件：" + work + "/veskcfg: is a directory\r\n程序无法启动！");
}

namespace {

// One way a working directory is refused: make changes the temporary or working directory before
// start, and reason is the expected text right after the path.
struct WorkDirCase {
  const char* name;
  std::function<void(const std::string& temp, const std::string& work)> make;
  const char* reason;
};

// Lets gtest print a case by its name; the struct holds a std::function, which has no readable
// default output.
void PrintTo(const WorkDirCase& c, std::ostream* os) {
  *os << c.name;
}

const WorkDirCase kWorkDirCases[] = {
    {"Link",
     [](const std::string& temp, const std::string& work) {
       fs::remove(work);
       fs::create_directory(temp + "/elsewhere");
       // Replaces the working directory with a symbolic link to a directory elsewhere in temp.
       fs::create_directory_symlink(temp + "/elsewhere", work);
     },
     "它是符号链接"},
    {"File",
     [](const std::string&, const std::string& work) {
       fs::remove(work);
       writeFile(work, "");
     },
     "同名的文件不是目录"},
    {"OpenToOthers",
     [](const std::string&, const std::string& work) { fs::permissions(work, fs::perms(0755)); },
     "其他用户可以访问它（权限 0755）"},
    {"ParentWritableByAllWithoutStickyBit",
     [](const std::string& temp, const std::string&) { fs::permissions(temp, fs::perms(0777)); },
     "其他用户可以改动它所在的目录"},
};

// Runs the full login fixture once per entry of kWorkDirCases.
struct WorkDirRefused : LoginFixture, ::testing::WithParamInterface<WorkDirCase> {};

}  // namespace

TEST_P(WorkDirRefused, WithAMessageAndTheProgramEnds) {
  GetParam().make(temp, work);
  ASSERT_EQ(program->start(), app::StartResult::Ran);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // rfind at position 0 checks only that the message starts with this text; whatever follows the
  // reason may vary.
  EXPECT_EQ(dialogs.lastText().rfind("无法使用工作目录 " + work + "：" + GetParam().reason, 0), 0u)
      << dialogs.lastText();
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(login().form.visible());
  // No update window and no temporary directory means the refusal came before anything was fetched
  // or written.
  EXPECT_EQ(ctx->FrmUpdate, nullptr);  // nothing was fetched or written
  EXPECT_EQ(state.tempDir, "");
}

// Each case's name becomes the test-name suffix, so names must stay valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Start, WorkDirRefused, ::testing::ValuesIn(kWorkDirCases),
                         [](const ::testing::TestParamInfo<WorkDirCase>& param) { return param.param.name; });
