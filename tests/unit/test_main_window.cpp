// The main window on the virtual loop: creation, tray, reminder, server list, probe pacer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/FrmMain.h"
#include "app/WebPages.h"
#include "common/ProfileFile.h"
#include "os/fake/FakePlatform.h"
#include "support/ScriptedIcmp.h"
#include "support/TestSupport.h"
#include "support/WindowFixture.h"
#include "ui/Loops.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// Shorthand for test::ipv4, which the pacer test calls with four octets to key each host's
// scripted round-trip time.
const auto addr = test::ipv4;

// One server row as store() writes it, in field order: name, ip, area, allow, proto, load, info.
// The tests mark a row forbidden with allow "-1". A row with an empty area gets no tab of its own.
struct Server {
  std::string name, ip, area, allow, proto, load, info;
};

// The main window's tests keep every file in one directory: the program directory and the
// working directory at once.
struct MainFixture : test::WindowFixture {
  // Scripted ICMP replies for the latency probes. A test closes it to hold requests at its gate
  // and opens it to let them through.
  test::ScriptedIcmp icmp;
  std::unique_ptr<app::TFrmMain> main;

  // Points the temp directory, the program directory and every store, route and config path at the
  // fixture's one temporary directory, so each test starts from files it wrote itself.
  void SetUp() override {
    WindowFixture::SetUp();
    app.title = "VESK加速器 Ver:1.2";
    fp.env.vars["temp"] = dir.str();
    fp.env.programDirValue = dir.str() + "/";
    fp.view().icmp = &icmp;
    // Default script for hosts that rttByDest does not name.
    icmp.beyondScript = {0, 1, false};  // every host answers at once
    state.tempDir = dir.str();
    state.ServerStorePath = dir.file("vesksv");
    state.RoutePath = dir.file("veskrt");
    state.ConfigPath = dir.file("veskcfg");
    state.GuanggaoUrl = "http://web/banner";
    state.GonggaoUrl = "http://web/notice";
    state.WebUrl = "http://web";
    state.LoginUser = "alice";
    state.accountInfo = {"VIP用户", "2027-01-01", "不限"};
    // The route file is written through the code page's toAnsi, so the window reads it in that
    // encoding. Its two modes map to the route methods that CreationLoads and TabsFilter expect.
    test::writeFile(state.RoutePath,
                    fp.codePage->toAnsi("[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=MeToRemoteGW\r\n"));
  }
  // The gate is opened before the window and context are destroyed. Any probe request still held
  // by a closed gate can then run before the objects it reports to are gone.
  void TearDown() override {
    icmp.open();
    main.reset();
    ctx.reset();
  }
  // Writes all servers in one batch, each field under its own section keyed by server name. Info,
  // allow and load are written only when non-empty, so the window's defaults show for them. The
  // port is always 1194.
  void store(const std::vector<Server>& servers) {
    common::ProfileFile f(state.ServerStorePath, *fp.codePage);
    f.beginBatch();
    for (const auto& s : servers) {
      f.writeString("NASLIST", s.name, s.ip);
      if (!s.info.empty()) f.writeString("NASINFO", s.name, s.info);
      if (!s.allow.empty()) f.writeString("NASallow", s.name, s.allow);
      if (!s.load.empty()) f.writeString("NASFZ", s.name, s.load);
      f.writeString("NASPORT", s.name, "1194");
      f.writeString("NASPROTO", s.name, s.proto);
      f.writeString("NASAREA", s.name, s.area);
    }
    f.endBatch();
  }
  // The window is registered in the context before FormCreate, so creation code that reaches
  // FrmMain through the context finds it. It is shown last, which starts the per-showing reminder
  // timing.
  void create() {
    main = std::make_unique<app::TFrmMain>(*ctx);
    ctx->FrmMain = main.get();
    main->FormCreate();
    main->form.show();
  }
  // Captions of the list's current rows, in display order.
  std::vector<std::string> rowNames() const {
    std::vector<std::string> v;
    for (int i = 0; i < main->ListServer.count(); ++i) v.push_back(main->ListServer.item(i).caption);
    return v;
  }
};

}  // namespace

// Checks the full creation path. Areas become tabs in first-seen order after "全部线路", and free1
// adds none because its area is empty. The proxy list drops "Game.EXE" as a duplicate of
// "game.exe" that differs only in case. DefaultProto=L2TP picks the link mode for row 0.
TEST_F(MainFixture, CreationLoadsPanelsListsModesAndTheSharedTable) {
  store({{"us1", "198.18.1.1", "美国", "", "1234", "46%", "洛杉矶"},
         {"jp1", "198.18.2.1", "日本", "-1", "34", "", ""},
         {"free1", "198.18.3.1", "", "", "1", "", ""}});
  test::writeFile(dir.file("ProxyAppList.cfg"), "Game.EXE\r\ngame.exe\r\nchat.exe\r\n");
  test::writeFile(state.ConfigPath, "[zoradad]\r\nDefaultProto=L2TP\r\n");
  icmp.close();  // latencies stay "-" while we look
  create();
  EXPECT_EQ(main->form.caption(), "VESK加速器 Ver:1.2");
  EXPECT_EQ(main->WebBrowserWithUI1.url(), "http://web/banner");
  EXPECT_EQ(main->WebBrowserWithUI1.html(), "请稍候……");
  EXPECT_EQ(main->WebBrowser1.url(), "http://web/notice");
  EXPECT_EQ(main->appList().names(), (std::vector<std::string>{"game.exe", "chat.exe"}));
  EXPECT_EQ(main->TabControl1.tabs(), (std::vector<std::string>{"全部线路", "美国", "日本"}));
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"us1", "jp1", "free1"}));
  // Hidden values with their defaults.
  const auto& jp = main->ListServer.item(1).subItems;
  // For jp1, fields that were never written show "-" where the window has a default and "0" for
  // the connected mark. The stored ip, allow "-1", port 1194, proto "34" and area keep their
  // places.
  EXPECT_EQ(jp, (std::vector<std::string>{"", "-", "-", "198.18.2.1", "-1", "0", "1194", "34", "", "日本"}));
  EXPECT_EQ(main->ListServer.item(0).subItems[0], "洛杉矶");
  EXPECT_EQ(main->ListServer.item(0).subItems[2], "46%");
  // Overseas mode selected, its route method read from the route file.
  EXPECT_EQ(state.AccelMode, "海外加速");
  EXPECT_TRUE(main->RB_jsmode_hwjs.checked());
  EXPECT_EQ(main->RouteMethod, "MeToRemoteGW");
  // Row 0 chosen without a click; its protocols decide the link-mode buttons.
  EXPECT_EQ(state.SelectedServerName, "us1");
  EXPECT_EQ(main->SelectedServerIP, "198.18.1.1");
  EXPECT_EQ(main->LinkMode, "L2TP");
  EXPECT_TRUE(main->RdL2TP.checked());
  EXPECT_EQ(main->Lb_username.caption(), "alice");
  EXPECT_EQ(main->Lb_tclx.caption(), "VIP用户");
  EXPECT_EQ(main->Lb_scdl.caption(), "");
  EXPECT_FALSE(main->Lb_scdl.visible());
  EXPECT_FALSE(main->BtDisconnect.enabled());
  EXPECT_FALSE(main->N2.enabled());
  EXPECT_TRUE(main->TrayIcon1.visible());
}

// With no rows, nothing is auto-selected, so a name already held in state stays as it was.
TEST_F(MainFixture, EmptyStoreGivesOneTabAndNoChoice) {
  state.SelectedServerName = "saved";
  create();
  EXPECT_EQ(main->TabControl1.tabs(), std::vector<std::string>{"全部线路"});
  EXPECT_EQ(main->ListServer.count(), 0);
  EXPECT_EQ(state.SelectedServerName, "saved");
}

// The button order is PPTP, L2TP, OpenVPN TCP, OpenVPN UDP. With the protocol string "34" only the
// two OpenVPN buttons are visible.
TEST_F(MainFixture, SelectionRules) {
  store({{"a", "198.18.1.1", "美国", "", "34", "", ""},
         {"b", "198.18.1.2", "美国", "-1", "1", "", ""},
         {"c", "198.18.1.3", "中国", "", "", "", ""}});
  create();
  auto visible = [&] {
    return std::vector<bool>{main->RdPPTP.visible(), main->RdL2TP.visible(), main->RdOpenVPNTCP.visible(),
                             main->RdOpenVPNUDP.visible()};
  };
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true, true}));  // "34"
  // A forbidden row: unselected, choice cleared, buttons as they were.
  main->ListServer.select(1);
  EXPECT_EQ(main->ListServer.selectedIndex(), -1);
  EXPECT_EQ(state.SelectedServerName, "");
  EXPECT_EQ(main->SelectedServerIP, "");
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true, true}));
  // A forbidden row is drawn in grey text.
  EXPECT_EQ(main->ListServerCustomDrawItem(1).text, ui::Color::rgb(128, 128, 128));
  // An empty protocol string hides all four.
  main->ListServer.select(2);
  EXPECT_EQ(state.SelectedServerName, "c");
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, false, false}));

  // While connected (connect button disabled) nothing can be chosen, and a rebuilt list has every
  // connected mark at "0".
  main->ListServer.setSubItem(0, app::ColConnected, "1");
  // A connected mark of "1" gives the row a green background.
  EXPECT_EQ(main->ListServerCustomDrawItem(0).background, ui::Color::rgb(0, 128, 0));
  main->BtConnect.setEnabled(false);
  main->ListServer.select(0);
  EXPECT_EQ(main->ListServer.selectedIndex(), -1);
  EXPECT_EQ(state.SelectedServerName, "c");
  // Clicking a tab rebuilds the list, and the rebuilt rows carry "0" as their connected mark and
  // black text.
  main->TabControl1.clickTab(1);
  EXPECT_EQ(main->ListServer.subItem(0, app::ColConnected), "0");
  EXPECT_EQ(main->ListServer.selectedIndex(), -1);
  EXPECT_EQ(main->ListServerCustomDrawItem(0).text, ui::Color::rgb(0, 0, 0));
}

// Row c's area equals the all-lines tab name, so it adds no tab. Opening the 中国 tab forces the
// global mode and its route method. That mode survives leaving the tab until the overseas button
// is clicked again.
TEST_F(MainFixture, TabsFilterByAreaAndChinaForcesTheGlobalMode) {
  store({{"a", "198.18.1.1", "美国", "", "1", "", ""},
         {"b", "198.18.1.2", "中国", "-1", "1", "", ""},
         {"c", "198.18.1.3", "全部线路", "", "1", "", ""},
         {"d", "198.18.1.4", "美国", "", "1", "", ""}});
  create();
  EXPECT_EQ(main->TabControl1.tabs(), (std::vector<std::string>{"全部线路", "美国", "中国"}));
  main->TabControl1.clickTab(1);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(state.AccelMode, "海外加速");
  main->TabControl1.clickTab(2);
  EXPECT_EQ(rowNames(), std::vector<std::string>{"b"});
  EXPECT_EQ(state.AccelMode, "全部加速");
  EXPECT_TRUE(main->RB_jsmode_qjjs.checked());
  EXPECT_EQ(main->RouteMethod, "AllToRemoteGW");
  // Row 0 of the rebuilt list is forbidden: nothing is chosen.
  EXPECT_EQ(state.SelectedServerName, "");
  main->TabControl1.clickTab(0);
  EXPECT_EQ(state.AccelMode, "全部加速");  // leaving the tab keeps the mode
  main->RB_jsmode_hwjs.click();
  EXPECT_EQ(main->RouteMethod, "MeToRemoteGW");
}

// Twenty-five rows with a closed gate. Ten probes start at once, and Timer2 paces the rest. The
// first requests are compared as a set because ten worker threads reach the gate in no fixed
// order.
TEST_F(MainFixture, PacerStartsTenAtOnceInRowOrderThenTheRestAsWorkersFinish) {
  std::vector<Server> servers;
  for (int i = 1; i <= 25; ++i)
    servers.push_back({"s" + std::to_string(i), "198.18.0." + std::to_string(i), "美国", "", "1", "", ""});
  // This is row 19, s20.
  servers[19].ip = "";  // an empty address shows "0" without a request
  store(servers);
  icmp.close();
  // Host i gets an RTT of 40+i, so row r (zero-based) gets 41+r. The shown value is RTT × 0.75,
  // rounded.
  for (int i = 1; i <= 25; ++i) icmp.rttByDest[addr(198, 18, 0, static_cast<std::uint8_t>(i))] = 40 + i;
  create();
  // Ten workers run: the first ten rows; the rest wait for the pacer's ticks.
  EXPECT_EQ(main->ProbeCursor, 10);
  EXPECT_EQ(main->ProbesRunning, 10);
  EXPECT_TRUE(main->Timer2.enabled());
  ASSERT_TRUE(icmp.waitAtGate(10));
  const auto firstTen = icmp.firstRequests();
  std::set<std::string> first(firstTen.begin(), firstTen.end()), expected;
  for (int i = 1; i <= 10; ++i) expected.insert("198.18.0." + std::to_string(i));
  EXPECT_EQ(first, expected);
  icmp.open();
  // The pass ends when the cursor has passed all 25 rows and no probe is running. mostAtGate ≤ 10
  // shows the pacer never ran more than ten at once. There are 24 requests because the
  // empty-address row sends none.
  ASSERT_TRUE(loop.runUntil([&] { return main->ProbeCursor == 25 && main->ProbesRunning == 0; }, 20000));
  EXPECT_FALSE(main->Timer2.enabled());
  EXPECT_LE(icmp.mostAtGate(), 10);
  EXPECT_EQ(icmp.firstRequests().size(), 24u);
  EXPECT_EQ(main->ListServer.subItem(0, app::ColLatency), "31");  // 41 * 0.75 = 30.75
  EXPECT_EQ(main->ListServer.subItem(2, app::ColLatency), "32");  // 43 * 0.75 = 32.25
  EXPECT_EQ(main->ListServer.subItem(19, app::ColLatency), "0");
}

// Twelve rows, six per area; tab 2 is 日本. The click abandons the first pass while its ten workers
// are still held at the gate.
TEST_F(MainFixture, ATabChangeDuringAPassStartsANewPassThatOldWorkersDoNotDisturb) {
  std::vector<Server> servers;
  for (int i = 1; i <= 12; ++i)
    servers.push_back({"s" + std::to_string(i), "198.18.0." + std::to_string(i), i <= 6 ? "美国" : "日本", "",
                       "1", "", ""});
  store(servers);
  icmp.close();
  create();
  EXPECT_EQ(main->ProbesRunning, 10);
  main->TabControl1.clickTab(2);  // 日本: six rows, a fresh pass
  EXPECT_EQ(main->ProbeCursor, 6);
  EXPECT_EQ(main->ProbesRunning, 6);
  icmp.open();
  ASSERT_TRUE(loop.runUntil([&] { return main->ProbesRunning == 0; }, 20000));
  // An extra virtual second lets the old pass's late workers finish. ProbesRunning must stay at
  // zero, so their completions are not counted against the new pass.
  loop.runFor(1000);
  EXPECT_EQ(main->ProbesRunning, 0);  // finishing workers of the old pass did not count here
  for (int r = 0; r < 6; ++r) EXPECT_EQ(main->ListServer.subItem(r, app::ColLatency), "0");
}

// A minimise request is handled on the loop, hence runFor. The window is hidden and its state is
// reset to Normal. Per the expectations, message 1025 with 514 hides the shown window and message
// 2024 shows it again.
TEST_F(MainFixture, MinimiseHidesToTheTrayAndATrayClickBringsItBack) {
  create();
  main->form.setWindowState(ui::WindowState::Minimized);
  loop.runFor(200);
  EXPECT_FALSE(main->form.visible());
  EXPECT_EQ(main->form.windowState(), ui::WindowState::Normal);
  main->handleMessage(1025, 513);  // button pressed: nothing
  EXPECT_FALSE(main->form.visible());
  main->TrayIcon1.click();
  EXPECT_TRUE(main->form.visible());
  main->handleMessage(1025, 514);
  EXPECT_FALSE(main->form.visible());
  main->handleMessage(2024, 0);
  EXPECT_TRUE(main->form.visible());

  // Without a notification area the window stays minimised instead of vanishing.
  main->TrayIcon1.available = false;
  main->form.setWindowState(ui::WindowState::Minimized);
  loop.runFor(400);
  EXPECT_TRUE(main->form.visible());
}

// The reminder comes exactly 2000 ms after a showing: none at 1999 ms, one at 2000 ms. Answering
// No starts no process. Each hide and show through the tray arms it again. Yes opens the order
// page built from WebUrl, quoted as a single parameter.
TEST_F(MainFixture, FreeAccountsAreRemindedAfterEachShowing) {
  state.accountInfo.srvname = "免费用户";
  create();
  loop.runFor(1999);
  EXPECT_TRUE(dialogs.shown.empty());
  dialogs.answers = {ui::MsgResult::No};
  loop.runFor(1);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].caption, "友情提示");
  EXPECT_EQ(dialogs.shown[0].buttons, ui::MsgButtons::YesNo);
  EXPECT_TRUE(fp.processes.requests.empty());
  loop.runFor(5000);
  EXPECT_EQ(dialogs.shown.size(), 1u);  // once per showing

  main->TrayIcon1.click();  // hide
  main->TrayIcon1.click();  // show again
  dialogs.answers = {ui::MsgResult::Yes};
  loop.runFor(2000);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  ASSERT_EQ(fp.processes.requests.size(), 1u);
  EXPECT_EQ(fp.processes.requests[0].parameters, "\"http://web/index.php?g=User&m=Orderservice&a=index\"");

  // Without a browser opener the order page's address is shown instead.
  fp.processes.startSucceeds = false;
  main->TrayIcon1.click();
  main->TrayIcon1.click();
  dialogs.answers = {ui::MsgResult::Yes};
  loop.runFor(2000);
  // The third dialog is the reminder and the fourth is the failure notice, which carries the page
  // address.
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[3].text,
            std::string(app::kMsgOpenPageFailed) + "http://web/index.php?g=User&m=Orderservice&a=index");
}

TEST_F(MainFixture, OtherAccountsAreNotReminded) {
  create();
  loop.runFor(5000);
  EXPECT_TRUE(dialogs.shown.empty());
}

// Each case rewrites the config and recreates the window, so FormCreate reads it afresh. An empty
// config gives PPTP with no OpenVPN protocol. A lower-case "pptp" does not select PPTP and lands
// on OpenVPN-UDP.
TEST_F(MainFixture, DefaultProtoPreselectsTheLinkMode) {
  struct Case {
    const char* cfg;
    const char* mode;
    const char* proto;
  };
  for (const Case& c : {Case{"", "PPTP", ""}, Case{"DefaultProto=L2TP", "L2TP", ""},
                        Case{"DefaultProto=OpenVPN-TCP", "OpenVPN-TCP", "TCP"},
                        Case{"DefaultProto=pptp", "OpenVPN-UDP", "UDP"}}) {
    test::writeFile(state.ConfigPath, std::string("[zoradad]\r\n") + c.cfg + "\r\n");
    main.reset();
    create();
    EXPECT_EQ(main->LinkMode, c.mode) << c.cfg;
    EXPECT_EQ(main->OvpnProto, c.proto) << c.cfg;
  }
  // Switching to PPTP leaves OvpnProto as the last OpenVPN mode set it.
  main->RdPPTP.click();
  EXPECT_EQ(main->LinkMode, "PPTP");
  EXPECT_EQ(main->OvpnProto, "UDP");  // kept from the OpenVPN mode
}

// Closing the form terminates the application and hides the tray icon. The working config and
// route files go only when the exit procedures run.
TEST_F(MainFixture, ClosingEndsTheProgramAndRemovesTheWorkingFiles) {
  test::writeFile(state.ConfigPath, "[zoradad]\r\n");
  create();
  main->form.close();
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(main->TrayIcon1.visible());
  app.runExitProcs();
  EXPECT_FALSE(fs::exists(state.ConfigPath));
  EXPECT_FALSE(fs::exists(state.RoutePath));
}
