// The connect controller of the main window on the virtual loop, dial-up path: the controls in
// every state, cancel, the error messages, the link-mode choice, the upgrade prompt, the system
// settings around an attempt, the route plan around a connect, and the faults that end an
// attempt before it dials.
#include <sys/stat.h>

#include <algorithm>

#include "common/Phonebook.h"
#include "unit/ConnectFixture.h"

namespace vesk::test {
namespace {

using app::ConnectedStatus;
using app::ConnectingStatus;

// Counts only entries that match whole, so "dial" does not count "hangup:…" entries, and the
// handle must be part of the string.
int count(const std::vector<std::string>& log, const std::string& what) {
  return static_cast<int>(std::count(log.begin(), log.end(), what));
}

// The snapshots fill seen in the same order as rows. Index 0 is taken before connecting. Index 1
// comes from the task at 300 ms, which fires while connect pumps the loop. Index 2 is taken after
// connect returns, index 3 after the first tick, and index 4 at 1300 ms into the reconnect. Index
// 5 follows runFor, index 6 comes from inside the disconnect's pump, and index 7 is taken after
// the click.
TEST_F(ConnectFixture, ControlsInEveryState) {
  create();
  // The status text expected once a tick has measured the link's rates.
  const std::string rate = std::string(app::kRatePrefix) + "1kBps/5kBps";
  struct Row {
    const char* name;
    Controls expected;
  };
  const Row rows[] = {
      {"idle at start", {true, "连接", false, true, false, false, ""}},
      {"connecting", {true, "取消连接", false, false, false, false, ConnectingStatus(kDialServer, false)}},
      {"connected", {false, "取消连接", false, false, true, false, ConnectedStatus(kDialServer)}},
      {"connected, first tick", {false, "取消连接", true, false, true, true, rate}},
      {"reconnecting", {false, "取消连接", true, false, true, false, ConnectingStatus(kDialServer, true)}},
      {"connected again, next tick", {false, "取消连接", true, false, true, true, rate}},
      {"disconnecting", {false, "取消连接", false, false, false, true, app::kStatusDisconnecting}},
      {"idle after disconnect", {true, "连接", false, true, false, false, app::kStatusIdle}},
  };
  std::vector<Controls> seen;
  seen.push_back(controls());
  // Fires while connect is still waiting on the dial, because connect runs the virtual loop until
  // the attempt ends.
  loop.postDelayed(300, [&] { seen.push_back(controls()); });
  connect(kDialServer);
  seen.push_back(controls());
  tick();
  seen.push_back(controls());
  ras.cut(ras.lastHandle);  // the line drops; the next tick reconnects
  loop.postDelayed(1300, [&] { seen.push_back(controls()); });
  loop.runFor(2000);
  seen.push_back(controls());
  // A plain post runs on the disconnect click's own pump, which is the only time the disconnecting
  // state can be seen.
  loop.post([&] { seen.push_back(controls()); });  // runs inside the disconnect's pump
  main->BtDisconnect.click();
  seen.push_back(controls());
  // Asserting the size first keeps the index loop from running past rows.
  ASSERT_EQ(seen.size(), std::size(rows));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], rows[i].expected) << rows[i].name;
  // One balloon per transition, in order: connected, unexpected drop, restored and disconnected.
  EXPECT_EQ(balloonTitles(), (std::vector<std::string>{"连接成功", "意外断线", "连接恢复", "连接已断开"}));
}

TEST_F(ConnectFixture, ConnectShowsTheWindowMarksTheRowAndTellsTheTray) {
  create();
  main->form.hide();
  connect(kDialServer);
  EXPECT_TRUE(main->form.visible());
  EXPECT_GE(main->form.foregroundCount(), 1);
  // The mark reads "1" while the server is connected and "0" after the disconnect.
  EXPECT_EQ(connectedMark(kDialServer), "1");
  EXPECT_FALSE(main->ListServer.item(row(kDialServer)).selected);
  const auto colors = main->ListServer.rowColors(row(kDialServer));
  // The connected row is shown by a green background, not by selection.
  EXPECT_EQ(colors.background, ui::Color::rgb(0, 128, 0));
  ASSERT_EQ(main->TrayIcon1.balloons().size(), 1u);
  const ui::Balloon& b = main->TrayIcon1.balloons()[0];
  EXPECT_EQ(b.text, "已成功连接到【美国01】！");
  EXPECT_EQ(b.timeoutMs, 2000);
  EXPECT_EQ(b.icon, ui::BalloonIcon::Info);
  // The dial's parameters, the entry written just before.
  EXPECT_EQ(std::string(ras.lastParams.phoneNumber), "198.18.1.1");
  EXPECT_EQ(std::string(ras.lastParams.userName), "alice");
  EXPECT_EQ(std::string(ras.lastParams.entryName), common::kPhonebookEntry);
  EXPECT_EQ(ras.lastPhonebook, work + "/pb.dat");
  // The disconnect button comes on only with the watchdog's first tick, so the click needs it.
  tick();
  main->BtDisconnect.click();
  EXPECT_EQ(connectedMark(kDialServer), "0");
  const ui::Balloon& gone = main->TrayIcon1.balloons().back();
  EXPECT_EQ(gone.title, "连接已断开");
  EXPECT_EQ(gone.text, "和【美国01】的连接已断开！");
  // Exactly one hang-up of the dialed handle; the disconnect does not hang up twice.
  EXPECT_EQ(count(ras.log, "hangup:" + std::to_string(ras.lastHandle)), 1);
  EXPECT_EQ(main->RasDialer, nullptr);
}

TEST_F(ConnectFixture, DoubleClickOnARowConnects) {
  create();
  select(kDialServer);
  main->ListServer.dblClick();
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kDialServer));
}

TEST_F(ConnectFixture, CancelEndsTheWaitWithinAStepHangsUpAndShowsNoBox) {
  // The script keeps the dial waiting long past the cancel at 1000 ms, so only the cancel can end
  // the wait.
  ras.script = {{100, 5}, {30000, 8192}};
  create();
  std::int64_t cancelledAt = 0;
  loop.postDelayed(1000, [&] {
    cancelledAt = loop.now();
    main->BtConnect.click();
    // Until the attempt has hung up the button reads "连接" but takes no click.
    EXPECT_EQ(main->BtConnect.caption(), "连接");
    EXPECT_FALSE(main->BtConnect.enabled());
  });
  connect(kDialServer);
  // The wait ends within 100 ms of the click, not at the next scripted step.
  EXPECT_LE(loop.now() - cancelledAt, 100);
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle}));
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(count(ras.log, "hangup:" + std::to_string(ras.lastHandle)), 1);
  EXPECT_FALSE(main->ConnectBusy);
  // The setting made for the attempt has been undone by the time the cancel returns.
  EXPECT_FALSE(ackFrequencySet());
  EXPECT_TRUE(balloonTitles().empty());
  // And the next connect goes through.
  ras.script = {{100, 8192}};
  main->BtConnect.click();
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kDialServer));
}

TEST_F(ConnectFixture, ADialRefusedAtOnceShowsItsCodesMessageWithoutWaiting) {
  // The dial call itself is refused, so no virtual time passes and the fake's text for code 623 is
  // shown.
  ras.dialRefusal = 623;
  create();
  const auto before = loop.now();
  connect(kDialServer);
  EXPECT_EQ(loop.now(), before);
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.lastText(), "错误623:fake: no such entry");
  // The box's caption is the program title with its version.
  EXPECT_EQ(dialogs.shown[0].caption, "VESK加速器 Ver:1.2");
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle}));
}

TEST_F(ConnectFixture, AFailedDialShowsTheMessageOfItsCode) {
  struct Case {
    const char* name;
    std::uint32_t code;
    bool l2tp;
    const char* message;
  };
  // Most codes have their own text. Others fall back to "错误<code>:" followed by the fake's system
  // text. Code 789 has a canned text only on L2TP.
  const Case cases[] = {
      {"619", 619, false,
       "错误619: "
       "因网略故障或ISP限制导致无法连接，\r\n请尝试使用L2TP方式连接,\r\n如仍出现此错误，请检查您的网络！"},
      {"633", 633, false, "错误633: 请尝试重启计算机后重新连接，问题依旧请联系客服处理。"},
      {"651", 651, false, "错误651: 连接时网络设备报错，请重启程序再次连接。如仍失败请重启电脑！"},
      {"691", 691, false, "错误691: 请检查您的账号流量是否用完或套餐是否到期！"},
      {"789 L2TP", 789, true,
       "错误789: 你的系统对L2TP支持有问题，程序已经自动修复此漏洞，重启计算机后生效。"},
      {"789 PPTP", 789, false, "错误789:fake: L2TP failed"},
      {"807", 807, false,
       "错误807: 线路负载较高，请尝试L2TP方式，或者稍后尝试连接。如问题依然存在请联系客服。"},
      {"other", 800, false, "错误800:fake: no answer"},
  };
  create();
  for (const auto& c : cases) {
    dialogs.shown.clear();
    // The last scripted step carries the case's error code.
    ras.script = {{100, 5}, {400, 5, c.code}};
    connect(kDialServer, c.l2tp ? &main->RdL2TP : &main->RdPPTP);
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.name;
    EXPECT_EQ(dialogs.lastText(), c.message) << c.name;
    EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle})) << c.name;
  }
  // 0x1234 is 4660 in decimal, so the code is printed in decimal, followed by the given text.
  EXPECT_EQ(app::DialErrorMessage(0x1234, "PPTP", "t"), "错误4660:t");
}

TEST_F(ConnectFixture, DefaultProtoPreselectsTheLinkMode) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: no key
    const char* linkMode;
    const char* ovpnProto;
  };
  // Matching is exact and case-sensitive: "pptp" and any unknown value fall to OpenVPN-UDP. Only a
  // missing key gives PPTP with an empty OpenVPN protocol.
  const Case cases[] = {{"PPTP", "PPTP", "PPTP", ""},
                        {"L2TP", "L2TP", "L2TP", ""},
                        {"OpenVPN-TCP", "OpenVPN-TCP", "OpenVPN-TCP", "TCP"},
                        {"OpenVPN-UDP", "OpenVPN-UDP", "OpenVPN-UDP", "UDP"},
                        {"anything else", "SSTP", "OpenVPN-UDP", "UDP"},
                        {"lower case", "pptp", "OpenVPN-UDP", "UDP"},
                        {"missing", nullptr, "PPTP", ""}};
  for (const auto& c : cases) {
    // A file holding just the section header stands for the missing key.
    if (c.value)
      config(c.value);
    else
      writeFile(state.ConfigPath, "[zoradad]\r\n");
    // The window is rebuilt so it reads the rewritten configuration.
    main.reset();
    create();
    EXPECT_EQ(main->LinkMode, c.linkMode) << c.name;
    EXPECT_EQ(main->OvpnProto, c.ovpnProto) << c.name;
    ui::RadioButton* checked = nullptr;
    // The checked radio button's caption equals the link-mode name.
    for (auto* r : {&main->RdPPTP, &main->RdL2TP, &main->RdOpenVPNTCP, &main->RdOpenVPNUDP})
      if (r->checked()) checked = r;
    ASSERT_NE(checked, nullptr) << c.name;
    EXPECT_EQ(checked->caption(), c.linkMode) << c.name;
  }
}

TEST_F(ConnectFixture, SwitchingFromOpenVpnToADialUpModeKeepsTheProtocol) {
  config("OpenVPN-TCP");
  create();
  // Switching between the dial-up modes keeps the OpenVPN protocol that came from the
  // configuration.
  select(kDialServer);  // offers PPTP and L2TP only
  EXPECT_FALSE(main->RdOpenVPNTCP.visible());
  main->RdPPTP.click();
  EXPECT_EQ(main->LinkMode, "PPTP");
  EXPECT_EQ(main->OvpnProto, "TCP");
  main->RdL2TP.click();
  EXPECT_EQ(main->LinkMode, "L2TP");
  EXPECT_EQ(main->OvpnProto, "TCP");
}

TEST_F(ConnectFixture, AFreeAccountIsOfferedTheUpgradeOutsideTheFreeArea) {
  state.accountInfo.srvname = "免费用户";
  create();
  struct Case {
    const char* name;
    const char* server;
    ui::MsgResult answer;
    bool prompt, connects;
  };
  // On a paid server, answering No to the prompt still dials. Answering Yes dials nothing and
  // opens the order page through Explorer.exe with the URL quoted as one parameter.
  const Case cases[] = {{"free area", kFreeServer, ui::MsgResult::No, false, true},
                        {"paid area, no", kDialServer, ui::MsgResult::No, true, true},
                        {"paid area, yes", kDialServer, ui::MsgResult::Yes, true, false}};
  for (const auto& c : cases) {
    dialogs.shown.clear();
    dialogs.answers = {c.answer};
    fp.processes.requests.clear();
    // Taken before each case so that only that case's dials are counted.
    const int dials = count(ras.log, "dial");
    connect(c.server);
    EXPECT_EQ(!dialogs.shown.empty() && dialogs.shown[0].caption == "友情提示", c.prompt) << c.name;
    EXPECT_EQ(count(ras.log, "dial") > dials, c.connects) << c.name;
    if (!c.connects) {
      ASSERT_EQ(fp.processes.requests.size(), 1u) << c.name;
      EXPECT_EQ(fp.processes.requests[0].file, "Explorer.exe");
      EXPECT_EQ(fp.processes.requests[0].parameters,
                "\"http://web/index.php?g=User&m=Orderservice&a=index\"");
      EXPECT_EQ(controls().connectCaption, "连接") << c.name;
    } else {
      // Disconnect so the next case starts idle.
      tick();
      main->BtDisconnect.click();
    }
  }
}

TEST_F(ConnectFixture, SettingsAreSavedAndTheAckFrequencyIsSetOnlyDuringTheAttempt) {
  create();
  main->RB_jsmode_qjjs.click();
  bool setDuringDial = false;
  // The setting is checked during the dial at 300 ms, then again once connected, when it must be
  // gone.
  loop.postDelayed(300, [&] { setDuringDial = ackFrequencySet(); });
  connect(kDialServer);
  EXPECT_TRUE(setDuringDial);
  EXPECT_FALSE(ackFrequencySet());
  common::ProfileFile settings(state.UserInfoPath, *fp.codePage);
  // The chosen server and the speed-up mode are stored in the userinfo section.
  EXPECT_EQ(settings.readString("userinfo", "servername", ""), kDialServer);
  EXPECT_EQ(settings.readString("userinfo", "jsmode", ""), "全部加速");
}

// Mend: a refused write of the setting ends the attempt before it dials, with a message, and the
// controls are usable again.
TEST_F(ConnectFixture, AnAckFrequencyThatCannotBeWrittenEndsTheAttemptWithAMessage) {
  create();
  // Every registry write fails, so the attempt ends before any dial. The message starts with the
  // program's text and carries the underlying error.
  fp.registry.failWrites = true;
  connect(kDialServer);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.lastText().rfind(app::kMsgAckFrequencyFailed, 0), 0u) << dialogs.lastText();
  EXPECT_NE(dialogs.lastText().find("Failed to set data for 'TcpAcKFrequency'"), std::string::npos);
  EXPECT_EQ(count(ras.log, "dial"), 0);
  EXPECT_FALSE(main->ConnectBusy);
  // The status text stays "" rather than becoming the idle text, because the attempt never reached
  // the dial.
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, ""}));
  fp.registry.failWrites = false;
  // With writes allowed again, the same window connects normally.
  connect(kDialServer);
  EXPECT_EQ(main->StatusBar1.text(), ConnectedStatus(kDialServer));
}

// Mend: a phonebook that cannot be written ends the attempt with its reason.
TEST_F(ConnectFixture, APhonebookThatCannotBeWrittenEndsTheAttemptWithAMessage) {
  create();
  // The phonebook is made read-only, so writing the entry fails with that file's name in the
  // message.
  writeFile(state.PhonebookFile, "[ZORADAD]\r\n");
  ::chmod(state.PhonebookFile.c_str(), 0444);
  connect(kDialServer);
  EXPECT_EQ(dialogs.lastText(), "错误：Unable to write to " + state.PhonebookFile);
  EXPECT_EQ(count(ras.log, "dial"), 0);
  EXPECT_FALSE(ackFrequencySet());
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, app::kStatusIdle}));
}

TEST_F(ConnectFixture, WithoutTheRightToChangeTheNetworkAConnectFailsAtOnce) {
  // Without the network right, both the dial-up and the OpenVPN connect stop at once. Each shows
  // one box, and neither dials, starts a process, writes the registry or saves the userinfo file.
  fp.systemInfo.networkAdmin = false;
  create();
  const auto before = loop.now();
  connect(kDialServer);
  connect(kOvpnServer, &main->RdOpenVPNUDP);
  EXPECT_EQ(loop.now(), before);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, app::kMsgNeedsNetworkAdmin);
  EXPECT_NE(dialogs.shown[0].text.find("CAP_NET_ADMIN"), std::string::npos);
  EXPECT_EQ(count(ras.log, "dial"), 0);
  EXPECT_TRUE(fp.processes.requests.empty());
  EXPECT_EQ(fp.registry.writeCount, 0);
  EXPECT_FALSE(std::filesystem::exists(state.UserInfoPath));
  EXPECT_EQ(controls(), (Controls{true, "连接", false, true, false, false, ""}));
}

TEST_F(ConnectFixture, EachRouteMethodAppliesItsRoutesAndTheDisconnectLeavesTheTableAsItWas) {
  struct Case {
    const char* name;
    const char* method;
    bool remoteGateway;
    const char* gateway;  // of the list's routes; nullptr: none added
    std::uint32_t ifIndex;
    std::uint32_t metric;
  };
  // AllToRemoteGW and MeToLocalGW prefer the remote gateway ("1"). MeToLocalGW sends the listed
  // networks through the local gateway on kEth with metric 100. MeToRemoteGW and an empty method
  // put them into the tunnel on kLink with metric 0.
  const Case cases[] = {{"all through the tunnel", "AllToRemoteGW", true, nullptr, 0, 0},
                        {"list via the local gateway", "MeToLocalGW", true, kLocalGateway, kEth, 100},
                        {"list into the tunnel", "MeToRemoteGW", false, "198.18.2.2", kLink, 0},
                        {"unknown method: into the tunnel", "", false, "198.18.2.2", kLink, 0}};
  for (const auto& c : cases) {
    routeFile(c.method);
    main.reset();
    create();
    // Every case must leave the route table exactly as this snapshot after its disconnect.
    const auto before = net.table();
    connect(kDialServer);
    ASSERT_EQ(main->StatusBar1.text(), ConnectedStatus(kDialServer)) << c.name;
    common::ProfileFile pb(state.PhonebookFile, *fp.codePage);
    EXPECT_EQ(pb.readString("ZORADAD", "IpPrioritizeRemote", ""), c.remoteGateway ? "1" : "0") << c.name;
    EXPECT_EQ(main->VpnIfIndex, kLink) << c.name;
    if (c.gateway) {
      // These are the two destinations the route file lists.
      for (const char* dest : {"198.18.100.0", "198.18.101.0"}) {
        EXPECT_TRUE(net.hasRoute(dest, "255.255.255.0", c.gateway, c.ifIndex)) << c.name << " " << dest;
        EXPECT_EQ(main->RouteMetric, c.metric) << c.name;
      }
    } else {
      EXPECT_FALSE(net.hasRoute("198.18.100.0", "255.255.255.0")) << c.name;
    }
    tick();
    main->BtDisconnect.click();
    EXPECT_EQ(net.table(), before) << c.name;
  }
}

TEST_F(ConnectFixture, TheRouteJournalHoldsWhatTheLinkLeavesUntilTheDisconnect) {
  routeFile("MeToLocalGW");
  // This puts the journal file inside the test's directory.
  fp.env.vars["XDG_STATE_HOME"] = dir.str() + "/state";
  create();
  ASSERT_TRUE(ctx->routeJournal.open(fp.view()));
  connect(kDialServer);
  // A MeToLocalGW connect records one set holding both listed routes on kEth. The disconnect
  // empties the record and removes the file.
  ASSERT_EQ(ctx->routeJournal.record().sets.size(), 1u);
  EXPECT_EQ(ctx->routeJournal.record().sets[0].routes.size(), 2u);
  EXPECT_EQ(ctx->routeJournal.record().sets[0].ifIndex, kEth);
  EXPECT_TRUE(std::filesystem::exists(ctx->routeJournal.path()));
  tick();
  main->BtDisconnect.click();
  EXPECT_TRUE(ctx->routeJournal.record().empty());
  EXPECT_FALSE(std::filesystem::exists(ctx->routeJournal.path()));

  // An OpenVPN link notes its client before its routes.
  connect(kOvpnServer, &main->RdOpenVPNUDP);
  ASSERT_TRUE(ctx->routeJournal.record().client.has_value());
  EXPECT_EQ(ctx->routeJournal.record().client->pid, fp.processes.started.back()->pid);
  EXPECT_EQ(ctx->routeJournal.record().client->device, "tap0901");
  tick();
  main->BtDisconnect.click();
  EXPECT_TRUE(ctx->routeJournal.record().empty());
}

}  // namespace
}  // namespace vesk::test
