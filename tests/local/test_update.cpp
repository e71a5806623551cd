// The update window against the reference back end on loopback; pauses on the virtual loop.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <iterator>

#include "app/FrmUpdate.h"
#include "common/ProfileFile.h"
#include "common/Sha256.h"
#include "common/StoredForm.h"
#include "os/fake/FakePlatform.h"
#include "support/Backend.h"
#include "support/CannedServer.h"
#include "support/FakeUi.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace fs = std::filesystem;
using namespace vesk;
using test::readFile;
using test::writeFile;

namespace {

// One [FileN] section. url is written only by manifest(); local() writes just Version and Filename
// for the installed side.
struct Entry {
  std::string version, filename, url;
  std::string extra = "";  // more lines of the section, "Key=Value\r\n" each
};

// Builds the server-side verudov.cfg: SoftInfoUrl, the login server lines, FilesCount, then
// [File1] to [FileN], each with Version, Filename, Url and the entry's extra lines appended
// verbatim.
std::string manifest(const std::string& softInfo, const std::vector<Entry>& entries, int loginServers = 1) {
  std::string s = "[zoradad]\r\nSoftInfoUrl=" + softInfo +
                  "\r\nLoginServerCount=" + std::to_string(loginServers) +
                  "\r\nLoginServer1=http://login\r\nFilesCount=" + std::to_string(entries.size()) + "\r\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    s += "[File" + std::to_string(i + 1) + "]\r\nVersion=" + entries[i].version +
         "\r\nFilename=" + entries[i].filename + "\r\nUrl=" + entries[i].url + "\r\n" + entries[i].extra;
  return s;
}

struct UpdateFixture : test::WindowFixture {
  std::unique_ptr<app::TFrmUpdate> upd;

  void SetUp() override { WindowFixture::SetUp(); }
  // Releases the update window before the context it was built from.
  void TearDown() override {
    upd.reset();
    ctx.reset();
  }
  // The local configuration: update servers and the versions installed here.
  void local(const std::vector<std::string>& servers, const std::vector<Entry>& entries) {
    // Writes the installed configuration into the program directory. Its SoftInfoUrl carries
    // {UpdateServer}, so the manifest address follows whichever update server is being tried, as
    // CurUpdateServer shows in the tests.
    std::string s = "[zoradad]\r\nUpdateServerCount=" + std::to_string(servers.size()) + "\r\n";
    for (std::size_t i = 0; i < servers.size(); ++i)
      s += "UpdateServer" + std::to_string(i + 1) + "=" + servers[i] + "\r\n";
    s += "SoftInfoUrl={UpdateServer}/update/verudov.cfg\r\nLoginServerCount=1\r\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
      s += "[File" + std::to_string(i + 1) + "]\r\nVersion=" + entries[i].version +
           "\r\nFilename=" + entries[i].filename + "\r\n";
    writeFile(prog + "verudov.cfg", s);
  }
  // Runs the window from creation until it is done (closed or program ended); adjust sets its
  // bounds first.
  void run(const std::function<void(app::TFrmUpdate&)>& adjust = {}) {
    // ctx->FrmUpdate points at the window before FormCreate, and adjust runs before it too, so
    // shortened bounds are in place before any request. The loop then runs until UpdateRunning
    // clears or the application ends, within 120000 ms.
    upd = std::make_unique<app::TFrmUpdate>(*ctx);
    ctx->FrmUpdate = upd.get();
    if (adjust) adjust(*upd);
    upd->FormCreate();
    ASSERT_TRUE(loop.runUntil([&] { return !state.UpdateRunning || app.terminated(); }, 120000));
  }
  // Works on a copy, so the installed file is left as it is. The copy is decoded out of its stored
  // form and [FileN] Version is read from it; "?" means the entry is absent.
  std::string installedVersion(int n) {
    std::string copy = temp + "/check.cfg";
    fs::copy_file(prog + "verudov.cfg", copy, fs::copy_options::overwrite_existing);
    common::DecodeConfigFile(copy, temp);
    return common::ProfileFile(copy, *fp.codePage).readString("File" + std::to_string(n), "Version", "?");
  }
};

}  // namespace

// The local version 1 equals the manifest's and a.txt exists, so there is no prompt. The missing
// OldCfgPath shows the configuration was never swapped.
TEST_F(UpdateFixture, NothingToUpdateGoesOnWithoutAPrompt) {
  test::Backend be;
  writeFile(prog + "a.txt", "v1");
  local({be.baseUrl()}, {{"1", "a.txt", ""}});
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"1", "a.txt", "{UpdateServer}/update/a.txt"}}));
  run();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(upd->Lbtsxx.caption(), "没有文件需要更新！");
  EXPECT_FALSE(state.UpdateRunning);
  EXPECT_FALSE(app.terminated());
  EXPECT_FALSE(fs::exists(upd->OldCfgPath));
  // The fresh manifest was not installed: nothing changed.
  EXPECT_EQ(readFile(prog + "a.txt"), "v1");
}

TEST_F(UpdateFixture, MissingFileOfAnUnchangedVersionIsFetchedFromTheSecondServer) {
  test::Backend be;
  // Server 1 is a closed port: the manifest comes from server 2 and the file URL uses its base.
  local({"http://127.0.0.1:9", be.baseUrl()}, {{"1", "a.txt", ""}, {"7", "sub/dir/b.bin", ""}});
  writeFile((be.filesDir() / "a.txt").string(), "new a");
  writeFile(
      (be.filesDir() / "verudov.cfg").string(),
      manifest("{UpdateServer}/update/verudov.cfg", {{"1", "a.txt", "{UpdateServer}/update/a.txt"},
                                                     {"7", "sub/dir/b.bin", "{UpdateServer}/update/b"}}));
  // A 300000-byte file whose Filename needs the sub/dir directories created under the program
  // directory.
  writeFile((be.filesDir() / "b").string(), std::string(300000, 'b'));
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "有 2 个文件需要更新！");
  EXPECT_EQ(dialogs.shown[0].caption, "有文件需要更新！");
  EXPECT_EQ(upd->CurUpdateServer, be.baseUrl());
  EXPECT_EQ(readFile(prog + "a.txt"), "new a");
  EXPECT_EQ(readFile(prog + "sub/dir/b.bin").size(), 300000u);
  EXPECT_EQ(upd->Lbtsxx.caption(), "更新完毕！");
  // With two files, the overall bar's maximum is 200.
  EXPECT_EQ(upd->ProgressBar2.max(), 200);
  EXPECT_TRUE(upd->form.visible() || !state.UpdateRunning);
  // The new manifest is the configuration now, in the stored form.
  EXPECT_EQ(readFile(prog + "verudov.cfg").substr(0, 4), std::string("\x00\x01\xA4\xFF", 4));
  EXPECT_EQ(installedVersion(2), "7");
}

TEST_F(UpdateFixture, ProgramFileInCapitalsIsMovedAsideAndTheProgramRestarts) {
  test::Backend be;
  writeFile(prog + "verudov", "old program");
  // Marked executable so the test can see the replacement still carries owner execute.
  fs::permissions(prog + "verudov", fs::perms(0755));
  local({be.baseUrl()}, {{"1", "verudov", ""}});
  writeFile((be.filesDir() / "prog").string(), "new program");
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"2", "VERUDOV", "{UpdateServer}/update/prog"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  // Holds the named instance mutex the way a running program does; the empty heldMutexes at the
  // end shows the update released it before requesting the restart.
  auto mutex = fp.kernel.createNamedMutex("zoradad");
  ctx->InstanceMutex = std::move(mutex.handle);
  run();
  EXPECT_TRUE(upd->RestartNeeded);
  EXPECT_TRUE(app.terminated());
  EXPECT_TRUE(state.UpdateRunning);  // the program ends instead of going on to the login
  EXPECT_EQ(readFile(prog + "verudov.old"), "old program");
  // Whatever the entry's letter case, the program file that gets started is the new one.
  std::string installed = prog + "verudov";
  EXPECT_EQ(readFile(installed), "new program");
  EXPECT_FALSE(fs::exists(prog + "VERUDOV"));
  EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_FALSE(fp.processes.requests.empty());
  EXPECT_EQ(fp.processes.requests.back().file, prog + "verudov");
  EXPECT_TRUE(fp.kernel.heldMutexes.empty());  // released for the new instance
}

TEST_F(UpdateFixture, ProgramFileInCapitalsIsNotOfferedAgainAtTheNextStart) {
  test::Backend be;
  writeFile(prog + "verudov", "old program");
  local({be.baseUrl()}, {{"1", "verudov", ""}});
  writeFile((be.filesDir() / "prog").string(), "new program");
  // The manifest becomes the configuration of the next start: it names its update server.
  std::string text =
      manifest("{UpdateServer}/update/verudov.cfg", {{"2", "VERUDOV", "{UpdateServer}/update/prog"}});
  // Inserts the update server lines right after the "[zoradad]\r\n" header, so the manifest, once
  // installed, still names be for the second start.
  text.insert(text.find("\r\n") + 2, "UpdateServerCount=1\r\nUpdateServer1=" + be.baseUrl() + "\r\n");
  writeFile((be.filesDir() / "verudov.cfg").string(), text);
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  ASSERT_TRUE(upd->RestartNeeded);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  // The restarted program: same manifest, the new file in place.
  upd.reset();
  // Clears the quit state left by the first run's termination; the new Application, AppState and
  // context then share the loop and fake platform, whose files now hold the installed manifest and
  // program.
  loop.resetQuit();
  ui::Application app2{loop, dialogs};
  common::AppState state2;
  app::AppContext ctx2(app2, fp.view(), state2);
  app::TFrmUpdate second(ctx2);
  ctx2.FrmUpdate = &second;
  second.FormCreate();
  ASSERT_TRUE(loop.runUntil([&] { return !state2.UpdateRunning || app2.terminated(); }, 120000));
  // Still one dialog in total: the second start sees the entry "VERUDOV" at version 2 matching the
  // lower-case file it installed, so nothing is offered again.
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(second.Lbtsxx.caption(), "没有文件需要更新！");
  EXPECT_FALSE(second.RestartNeeded);
  EXPECT_FALSE(app2.terminated());
  EXPECT_EQ(readFile(prog + "verudov"), "new program");
}

TEST_F(UpdateFixture, TricklingServersAreLeftAtTheirOverallLimits) {
  struct Case {
    const char* name;
    bool tricklingFile;   // else the first update server trickles its manifest
    int checkTimeoutMs;   // the whole check
    bool secondAsked;     // the second update server
    const char* caption;  // the result shown
  };
  // A trickled manifest under a long check limit is abandoned at manifestTimeoutMs and be is asked
  // next; be serves an empty manifest, so nothing needs updating. With a 300 ms check limit, the
  // whole check is spent on the first server. A trickled file hits fileTimeoutMs and is marked
  // failed.
  const Case cases[] = {
      {"manifest: the next server is asked", false, 60000, true, "没有文件需要更新！"},
      {"manifest: the check's time is spent", false, 300, false, "获取更新信息失败"},
      {"file: marked failed", true, 60000, false, "更新  a.txt 失败！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A byte every 20 ms: never silent for the read time-out, only the overall limit ends it.
    test::CannedServer trickling(test::httpResponse(200, "", std::string(2000, 'x')),
                                 test::CannedServer::Mode::Trickle);
    test::Backend be;
    writeFile(
        (be.filesDir() / "verudov.cfg").string(),
        manifest("{UpdateServer}/update/verudov.cfg",
                 {{"2", "a.txt", c.tricklingFile ? trickling.base() + "/a" : "{UpdateServer}/update/a"}}));
    writeFile(prog + "a.txt", "v1");
    std::vector<std::string> servers{be.baseUrl()};
    // In the manifest cases, the trickling server goes first and be's manifest is rewritten with
    // no entries.
    if (!c.tricklingFile) {
      servers.insert(servers.begin(), trickling.base());
      writeFile((be.filesDir() / "verudov.cfg").string(), manifest("{UpdateServer}/update/verudov.cfg", {}));
    }
    local(servers, {{"1", "a.txt", ""}});
    dialogs.answers = {ui::MsgResult::Yes};
    dialogs.shown.clear();
    run([&](app::TFrmUpdate& u) {
      // The real bounds, shortened: not sleeps of the test.
      u.manifestTimeoutMs = 300;
      u.fileTimeoutMs = 300;
      u.checkTimeoutMs = c.checkTimeoutMs;
    });
    EXPECT_EQ(upd->Lbtsxx.caption(), c.caption);
    EXPECT_FALSE(state.UpdateRunning);  // the login goes on
    // CurUpdateServer ends at be whenever be supplied the manifest: when it was asked second, and
    // in the file case, where it is the only update server.
    EXPECT_EQ(upd->CurUpdateServer == be.baseUrl(), c.secondAsked || c.tricklingFile);
    EXPECT_TRUE(trickling.waitClientClosed(5000));
    EXPECT_EQ(readFile(prog + "a.txt"), "v1");
    upd.reset();
  }
}

TEST_F(UpdateFixture, AManifestPastItsCapIsNotObtained) {
  struct Case {
    const char* name;
    std::size_t extra;  // bytes past the cap
    const char* caption;
  };
  const Case cases[] = {
      {"at the cap", 0, "没有文件需要更新！"},
      {"one byte more", 1, "获取更新信息失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Backend be;
    writeFile(prog + "a.txt", "v1");
    local({be.baseUrl()}, {{"1", "a.txt", ""}});
    std::string before = readFile(prog + "verudov.cfg");
    std::string text =
        manifest("{UpdateServer}/update/verudov.cfg", {{"1", "a.txt", "{UpdateServer}/update/a"}}) +
        "[Pad]\r\nx=";
    // The cap is 2 << 20 = 2097152 bytes. The pad section fills the text to exactly that, and
    // extra adds that many newline bytes beyond it.
    const std::size_t cap = std::size_t{2} << 20;
    // The -2 keeps room for the closing "\r\n", so the at-the-cap case is exactly 2097152 bytes.
    text += std::string(cap - text.size() - 2, 'x') + "\r\n" + std::string(c.extra, '\n');
    ASSERT_EQ(text.size(), cap + c.extra);
    writeFile((be.filesDir() / "verudov.cfg").string(), text);
    dialogs.shown.clear();
    run();
    EXPECT_EQ(upd->maxManifestBytes, static_cast<std::int64_t>(cap));
    EXPECT_EQ(upd->Lbtsxx.caption(), c.caption);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(state.UpdateRunning);  // the login goes on
    EXPECT_FALSE(app.terminated());
    // In both cases the configuration stays byte-for-byte the same and no new-configuration file
    // is left: at the cap because nothing needs updating, past it because the manifest was never
    // obtained.
    EXPECT_EQ(readFile(prog + "verudov.cfg"), before);
    EXPECT_FALSE(fs::exists(upd->NewCfgPath));
    upd.reset();
  }
}

TEST_F(UpdateFixture, DecliningMarksTheFirstEntryAndInstallsTheManifestStored) {
  test::Backend be;
  local({be.baseUrl()}, {{"1", "a.txt", ""}, {"1", "b.txt", ""}, {"1", "c.txt", ""}});
  writeFile(prog + "b.txt", "b");
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg",
                     {{"2", "a.txt", "{UpdateServer}/update/a"}, {"1", "b.txt", "x"}, {"3", "c.txt", "x"}}));
  // a.txt is pending (2 against 1), b.txt is not (1 against 1, and the file exists), c.txt is
  // pending (3 against 1). Declining marks only the first entry as declined, while the manifest is
  // still installed in its stored form.
  dialogs.answers = {ui::MsgResult::No};
  run();
  EXPECT_EQ(upd->Lbtsxx.caption(), "放弃更新！");
  EXPECT_FALSE(upd->form.visible());
  // Declining fetched nothing: a.txt was never downloaded.
  EXPECT_FALSE(fs::exists(prog + "a.txt"));
  EXPECT_EQ(readFile(prog + "verudov.cfg").substr(0, 4), std::string("\x00\x01\xA4\xFF", 4));
  EXPECT_EQ(installedVersion(1), "放弃更新");
  EXPECT_EQ(installedVersion(2), "1");  // not pending: as the server has it
  EXPECT_EQ(installedVersion(3), "1");  // not reached: the local version is kept, offered again
}

TEST_F(UpdateFixture, FailedDownloadsAreMarkedAndTheResultStaysThreeSeconds) {
  test::Backend be({.fault = "", .faultCount = -1, .charset = "", .extraArgs = {}});
  local({be.baseUrl()}, {});
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"2", "gone.txt", "{UpdateServer}/update/missing"},
                                                           {"2", "ok.txt", "{UpdateServer}/update/ok"}}));
  writeFile((be.filesDir() / "ok").string(), "fine");
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  // The first entry's URL has no file on the back end, so it fails; the second still installs, and
  // the caption names the failure.
  EXPECT_EQ(upd->Lbtsxx.caption(), "更新  gone.txt 失败！");
  EXPECT_EQ(readFile(prog + "ok.txt"), "fine");
  EXPECT_FALSE(fs::exists(prog + "gone.txt"));
  // The virtual clock has passed at least 3500 ms, which includes holding the result for three
  // seconds.
  EXPECT_GE(loop.now(), 500 + 3000);
  // The failed entry is recorded as failed instead of version 2, so it will be offered again; the
  // installed one records 2.
  EXPECT_EQ(installedVersion(1), "更新失败");
  EXPECT_EQ(installedVersion(2), "2");
}

TEST_F(UpdateFixture, TruncatedBodyCountsAsFailed) {
  test::Backend good;
  // A second back end that cuts its bodies short; the manifest on the good one points the file
  // entry at it.
  test::Backend cut({.fault = "truncate", .faultCount = -1, .charset = "", .extraArgs = {}});
  writeFile((cut.filesDir() / "f").string(), std::string(5000, 'x'));
  local({good.baseUrl()}, {});
  writeFile((good.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"2", "f.txt", cut.baseUrl() + "/update/f"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  EXPECT_EQ(upd->Lbtsxx.caption(), "更新  f.txt 失败！");
  EXPECT_FALSE(fs::exists(prog + "f.txt"));
}

TEST_F(UpdateFixture, NoManifestFromAnyServerGoesOnAtOnce) {
  test::Backend be({.fault = "500", .faultCount = -1, .charset = "", .extraArgs = {}});
  local({be.baseUrl()}, {});
  std::string before = readFile(prog + "verudov.cfg");
  run();
  EXPECT_EQ(upd->Lbtsxx.caption(), "获取更新信息失败");
  EXPECT_TRUE(dialogs.shown.empty());
  // With every manifest request answered 500, the window goes on with no prompt and no result
  // hold: the clock stays below 3000 ms, and the configuration is unchanged.
  EXPECT_LT(loop.now(), 3000);
  EXPECT_EQ(readFile(prog + "verudov.cfg"), before);
}

TEST_F(UpdateFixture, SkipDuringATransferReturnsAtOnce) {
  test::Backend files({.fault = "stall", .faultCount = -1, .charset = "", .extraArgs = {}});
  test::Backend be;
  local({be.baseUrl()}, {});
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"2", "a.txt", files.baseUrl() + "/update/a"},
                                                           {"2", "b.txt", files.baseUrl() + "/update/b"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  // The click lands while the first transfer is waiting on the stalled server: the wait moves
  // the current-file bar back to 0 first.
  bool clicked = false;
  ui::Connection watching;
  // Subscribes only once the prompt is shown, so the drop to position 0 that it waits for belongs
  // to the first transfer. clicked keeps the skip to a single click.
  dialogs.onShow = [&](const ui::MessageBoxRequest&) {
    watching = upd->ProgressBar1.observe([&](ui::Component&, ui::Prop p) {
      if (p != ui::Prop::Position || upd->ProgressBar1.position() != 0 || clicked) return;
      clicked = true;
      // The skip click is posted, so it runs later from the loop instead of inside the property
      // notification.
      loop.post([&] { upd->BtSkip.click(); });
    });
  };
  run();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(upd->SkipUpdate);
  EXPECT_LE(loop.now(), 500 + 3000);  // the failure pause only: no time-out was waited for
  EXPECT_EQ(upd->Lbtsxx.caption(), "放弃更新！");
  // The interrupted transfer is recorded as failed; the entry never reached is recorded as
  // declined.
  EXPECT_EQ(installedVersion(1), "更新失败");
  EXPECT_EQ(installedVersion(2), "放弃更新");
}

TEST_F(UpdateFixture, AFilenameLeavingTheProgramDirectoryIsRefused) {
  test::Backend be;
  local({be.baseUrl()}, {});
  writeFile((be.filesDir() / "x").string(), "evil");
  // Three Filenames leave the program directory: a parent reference, an absolute path, and parent
  // references written with backslashes. Nothing appears outside, and the entries are marked
  // failed.
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg",
                     {{"2", "../escaped.txt", "{UpdateServer}/update/x"},
                      {"2", dir.str() + "/abs.txt", "{UpdateServer}/update/x"},
                      {"2", "sub\\..\\..\\win.txt", "{UpdateServer}/update/x"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  EXPECT_FALSE(fs::exists(dir.str() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(dir.str() + "/abs.txt"));
  EXPECT_FALSE(fs::exists(dir.str() + "/win.txt"));
  EXPECT_EQ(installedVersion(1), "更新失败");
  EXPECT_EQ(installedVersion(3), "更新失败");
}

TEST_F(UpdateFixture, MissingConfigurationEndsTheProgram) {
  run();
  EXPECT_EQ(dialogs.lastText(), "缺少重要文件verudov.cfg, 无法启动程序！");
  EXPECT_TRUE(app.terminated());
}

TEST_F(UpdateFixture, AFileWhoseDigestDiffersIsNotInstalled) {
  test::Backend be;
  local({be.baseUrl()}, {});
  writeFile((be.filesDir() / "good").string(), "good bytes");
  writeFile((be.filesDir() / "bad").string(), "tampered bytes");
  // The manifest may write the digest in capitals.
  std::string good = common::sha256Hex("good bytes"), bad = common::sha256Hex("bad bytes");
  for (auto& c : good) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg",
                     {{"2", "good.txt", "{UpdateServer}/update/good", "Sha256=" + good + "\r\n"},
                      {"2", "bad.txt", "{UpdateServer}/update/bad", "Sha256=" + bad + "\r\n"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  EXPECT_EQ(readFile(prog + "good.txt"), "good bytes");
  EXPECT_FALSE(fs::exists(prog + "bad.txt"));
  // The rejected download leaves no verudov.tmp behind in the work directory.
  EXPECT_FALSE(fs::exists(work + "/verudov.tmp"));
  EXPECT_EQ(upd->Lbtsxx.caption(), "更新  bad.txt 失败！");
  EXPECT_EQ(installedVersion(1), "2");
  EXPECT_EQ(installedVersion(2), "更新失败");
}

namespace {

// An entry that must not be installed: what is planted in the program directory, the entry's
// Filename, and what outside the program directory must stay untouched.
struct RefusedEntry {
  const char* name;
  // Given the program directory and the outside directory, sets up whatever the case needs before
  // the update runs.
  std::function<void(const std::string& prog, const std::string& outside)> plant;
  const char* filename;
};

// Lets gtest print a parameter as its case name.
void PrintTo(const RefusedEntry& c, std::ostream* os) {
  *os << c.name;
}

// Links at the top level and further down (written with backslashes) lead outside. A file link
// points at the outside x.txt. The last two Filenames name an existing directory, or end in a
// separator.
const RefusedEntry kRefusedEntries[] = {
    {"ThroughADirectoryLink",
     [](const std::string& prog, const std::string& outside) {
       fs::create_directory_symlink(outside, prog + "linkdir");
     },
     "linkdir/x.txt"},
    {"ThroughADirectoryLinkFurtherDown",
     [](const std::string& prog, const std::string& outside) {
       fs::create_directories(prog + "sub");
       fs::create_directory_symlink(outside, prog + "sub/linkdir");
     },
     "sub\\linkdir\\x.txt"},
    {"OverAFileLink",
     [](const std::string& prog, const std::string& outside) {
       fs::create_symlink(outside + "/x.txt", prog + "f.txt");
     },
     "f.txt"},
    {"NamingADirectory",
     [](const std::string& prog, const std::string&) { fs::create_directories(prog + "sub"); }, "sub"},
    {"EndingInASeparator", [](const std::string&, const std::string&) {}, "newdir/"},
};

struct RefusedInstall : UpdateFixture, ::testing::WithParamInterface<RefusedEntry> {};

}  // namespace

TEST_P(RefusedInstall, IsMarkedFailedAndNothingOutsideIsWritten) {
  const RefusedEntry& c = GetParam();
  std::string outside = dir.str() + "/outside";
  fs::create_directories(outside);
  writeFile(outside + "/x.txt", "theirs");
  c.plant(prog, outside);
  test::Backend be;
  local({be.baseUrl()}, {});
  writeFile((be.filesDir() / "x").string(), "payload");
  writeFile((be.filesDir() / "verudov.cfg").string(),
            manifest("{UpdateServer}/update/verudov.cfg", {{"2", c.filename, "{UpdateServer}/update/x"}}));
  dialogs.answers = {ui::MsgResult::Yes};
  run();
  EXPECT_EQ(readFile(outside + "/x.txt"), "theirs");
  // The outside directory still holds only its own x.txt: nothing was created beside it through a
  // link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(upd->Lbtsxx.caption(), std::string("更新  ") + c.filename + " 失败！");
  EXPECT_EQ(installedVersion(1), "更新失败");
  // Exactly one failure reason is recorded, one for the single refused entry.
  ASSERT_EQ(upd->FailureReasons.size(), 1u);
}

// Each case's name becomes the test-name suffix, which is why the names are written as single
// CamelCase words.
INSTANTIATE_TEST_SUITE_P(ProgramDirectory, RefusedInstall, ::testing::ValuesIn(kRefusedEntries),
                         [](const ::testing::TestParamInfo<RefusedEntry>& param) {
                           return param.param.name;
                         });
