// The dialer component against a scripted dial-up service on the virtual-time loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeRas.h"
#include "platform/linux/IconvCodePage.h"
#include "ras/TRAS.h"
#include "ui/Loops.h"

namespace vesk {
namespace {

using platform::fake::FakeRas;
using ras::TRAS;
using Step = FakeRas::Step;

std::uint32_t noRegistration(std::string_view) {
  return 0;
}

// The states of a VPN dial that succeeds, 100 ms apart.
std::vector<Step> connectScript() {
  std::vector<Step> steps;
  int at = 0;
  for (std::uint32_t s : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 10u, 14u, 18u, 8192u}) steps.push_back({at += 100, s});
  return steps;
}

class Dialer : public ::testing::Test {
 protected:
  Dialer() {
    view.ras = &ras;
    view.codePage = &cp;
    ras.errorTexts = {{691, "fake: access denied"}, {700, "fake: error 700"}, {4096, "fake: interactive"}};
    ras.systemTexts = {{6, "fake: invalid handle"}, {1157, "fake: module not found"}};
  }

  void make(TRAS::MessageRegistrar registrar = &platform::registerWindowMessage) {
    dialer = std::make_unique<TRAS>(view, loop, registrar);
  }

  // Records every event as "name" (state events) or "changed:<state>:<text>".
  void record() {
    TRAS& d = *dialer;
    d.OnStateChanged = [this](TRAS& s) {
      events.push_back("changed:" + std::to_string(s.ConnectState()) + ":" + s.StatusStr);
    };
    const std::pair<ras::TNotifyEvent*, const char*> named[] = {
        {&d.OnAboutToOpenPort, "AboutToOpenPort"},
        {&d.OnPortOpened, "PortOpened"},
        {&d.OnAboutToConnDev, "AboutToConnDev"},
        {&d.OnDevConnected, "DevConnected"},
        {&d.OnAllDevsConnected, "AllDevsConnected"},
        {&d.OnAuthenticate, "Authenticate"},
        {&d.OnAuthNotify, "AuthNotify"},
        {&d.OnAuthRetry, "AuthRetry"},
        {&d.OnAuthCallBack, "AuthCallBack"},
        {&d.OnAuthChangePassword, "AuthChangePassword"},
        {&d.OnAuthProject, "AuthProject"},
        {&d.OnAuthLinkSpeed, "AuthLinkSpeed"},
        {&d.OnAuthAck, "AuthAck"},
        {&d.OnReAuthenticate, "ReAuthenticate"},
        {&d.OnAuthenticated, "Authenticated"},
        {&d.OnPrepareforCallback, "PrepareforCallback"},
        {&d.OnWaitForModemReset, "WaitForModemReset"},
        {&d.OnCallBack, "CallBack"},
        {&d.OnInteractiveStarted, "InteractiveStarted"},
        {&d.OnRetryAuth, "RetryAuth"},
        {&d.OnPasswordExpired, "PasswordExpired"},
        {&d.OnConnect, "Connect"},
    };
    for (const auto& [event, name] : named)
      *event = [this, n = std::string(name)](TRAS&) { events.push_back(n); };
    d.OnDisconnect = [this](TRAS&, std::int32_t error, const std::string& text) {
      events.push_back("Disconnect:" + std::to_string(error) + ":" + text);
    };
  }

  // Dials with an empty script; the test reports states itself.
  platform::RasConnHandle dialQuietly() {
    ras.script.clear();
    EXPECT_EQ(dialer->Dial(), 0u);
    return ras.lastHandle;
  }

  void connect() {
    ras.script = connectScript();
    ASSERT_EQ(dialer->Dial(), 0u);
    ASSERT_TRUE(loop.runUntil([&] { return dialer->ConnectState() >= 600; }, 5000));
    ASSERT_EQ(dialer->ConnectState(), 8192);
  }

  std::size_t count(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(ras.log.begin(), ras.log.end(), entry));
  }

  ui::VirtualLoop loop;
  platform::IconvCodePage cp;
  FakeRas ras{[this](int ms, std::function<void()> fn) { loop.postDelayed(ms, std::move(fn)); }};
  platform::Platform view;
  std::unique_ptr<TRAS> dialer;
  std::vector<std::string> events;
};

TEST_F(Dialer, Defaults) {
  make();
  const TRAS& d = *dialer;
  EXPECT_EQ(d.RASConn(), 0u);
  EXPECT_EQ(d.ConnectState(), 0);
  EXPECT_EQ(d.SavedState(), 9999);
  EXPECT_EQ(d.ConnectError(), 0);
  EXPECT_EQ(d.LastError(), 0);
  EXPECT_EQ(d.StatsXmit(), 0);
  EXPECT_EQ(d.StatsRecv(), 0);
  EXPECT_EQ(d.RedialAttempts(), 1);
  EXPECT_EQ(d.StatusStr, "");
  EXPECT_EQ(d.DeviceType + d.DeviceName + d.DevicePort + d.PhoneBookPath(), "");
  EXPECT_EQ(d.KeyDUNAdap, "Dial-Up Adapter");
  EXPECT_EQ(d.KeyDUNConn, "ConnectSpeed");
  EXPECT_EQ(d.KeyDUNXmit, "TotalBytesXmit");
  EXPECT_EQ(d.KeyDUNRecv, "TotalBytesRecvd");
  EXPECT_TRUE(d.PhoneBookEntries().empty());
  // No library loaded and no window yet.
  EXPECT_FALSE(d.RasApiLoaded());
  EXPECT_FALSE(d.hasDialEventWindow());
  EXPECT_TRUE(ras.log.empty());
}

TEST_F(Dialer, TheDialEventMessageIsRegisteredOrTheFixedNumber) {
  struct Case {
    const char* name;
    bool registrationFails;
    bool servicePostsFixedNumber;
    bool handled;
  };
  const Case cases[] = {
      {"registered number", false, false, true},
      {"registration fails: 52429", true, true, true},
      {"another number is not ours", true, false, false},
  };
  for (const auto& c : cases) {
    make(c.registrationFails ? &noRegistration : &platform::registerWindowMessage);
    EXPECT_EQ(dialer->DialEventMsg(), c.registrationFails ? 52429 : platform::rasDialEventMessage())
        << c.name;
    ras.dialEventMessage = c.servicePostsFixedNumber ? 52429 : platform::rasDialEventMessage();
    ras.script = {{100, 5}};
    ASSERT_EQ(dialer->Dial(), 0u) << c.name;
    loop.runFor(200);
    EXPECT_EQ(dialer->ConnectState(), c.handled ? 5 : 0) << c.name;
  }
}

TEST_F(Dialer, StateSequenceOfASuccessfulDial) {
  make();
  record();
  dialer->DeviceType = "VPN";
  dialer->EntryName = "ZORADAD";
  connect();
  EXPECT_EQ(loop.now(), 1100);
  const std::vector<std::string> expected = {
      "changed:0:Opening Serial Port",
      "AboutToOpenPort",
      "changed:1:Serial Port Opened",
      "PortOpened",
      "changed:2:Connecting/Dialling (vpn)",
      "AboutToConnDev",
      "changed:3:Connected/Answered (vpn)",
      "DevConnected",
      "changed:4:Connected/Negotiation",
      "AllDevsConnected",
      "changed:5:Validating User and Password",
      "Authenticate",
      "changed:6:Authentication Notification",
      "AuthNotify",
      "changed:10:Projection Started",
      "AuthProject",
      "changed:14:Login Authenticated",
      "Authenticated",
      "changed:18:Projection Completion",
      "changed:8192:Connected/Online",
      "Connect",
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(dialer->StatusStr, "Connected/Online");
  EXPECT_EQ(dialer->SavedState(), 8192);
  EXPECT_EQ(dialer->LastError(), 0);
  EXPECT_EQ(ras.lastParams.entryName, "ZORADAD");
}

TEST_F(Dialer, OnStateChangedFiresForNewStatesAndAfterErrors) {
  struct Report {
    std::uint32_t state;
    std::uint32_t error = 0;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    int fires;
    std::uint16_t savedState;
  };
  const Case cases[] = {
      {"each new state", {{0}, {1}, {2}}, 3, 2},
      {"a repeated state fires once", {{5}, {5}}, 1, 5},
      {"an error, then the same state again", {{5}, {0, 691}, {5}}, 3, 0},
      {"an error, then another state", {{5}, {0, 691}, {14}}, 3, 0},
      {"an error reported twice", {{0, 691}, {0, 691}}, 2, 0},
  };
  for (const auto& c : cases) {
    make();
    int fires = 0;
    dialer->OnStateChanged = [&](TRAS&) { ++fires; };
    const auto h = dialQuietly();
    for (const auto& r : c.reports) {
      ras.report(h, r.state, r.error);
      loop.processMessages();
    }
    EXPECT_EQ(fires, c.fires) << c.name;
    EXPECT_EQ(dialer->SavedState(), c.savedState) << c.name;
  }
}

TEST_F(Dialer, AnErrorReportHoldsTheCodeAndItsText) {
  make();
  record();
  const auto h = dialQuietly();
  ras.report(h, 5, 691);
  loop.processMessages();
  EXPECT_EQ(dialer->ConnectState(), 691);
  EXPECT_EQ(dialer->ConnectError(), 691);
  EXPECT_EQ(dialer->LastError(), 691);
  EXPECT_EQ(dialer->StatusStr, "fake: access denied");
  // No state event for an error report.
  EXPECT_EQ(events, std::vector<std::string>{"changed:691:fake: access denied"});
}

TEST_F(Dialer, AStateMessageWithoutAHandleChangesNothing) {
  make();
  record();
  ras.handOutNoHandle = true;
  ras.script = connectScript();
  ASSERT_EQ(dialer->Dial(), 0u);
  EXPECT_EQ(dialer->RASConn(), 0u);
  loop.runFor(2000);
  EXPECT_EQ(dialer->ConnectState(), 0);
  EXPECT_EQ(dialer->StatusStr, "");
  EXPECT_EQ(dialer->SavedState(), 9999);
  EXPECT_TRUE(events.empty());
}

TEST_F(Dialer, StateText) {
  struct Case {
    std::uint32_t state;
    const char* deviceType;
    const char* text;
  };
  const Case cases[] = {
      {0, "", "Opening Serial Port"},
      {2, "", "Connecting/Dialling"},
      {2, "PPTP", "Connecting/Dialling (pptp)"},
      {3, "L2TP", "Connected/Answered (l2tp)"},
      {4, "PPTP", "Connected/Negotiation"},
      {7, "", "Unknown State - 7"},
      {9, "", "Unknown State - 9"},
      {600, "", "Unknown State - 600"},
      {700, "", "fake: error 700"},
      {4096, "", "fake: interactive"},
      {8193, "", "Disconnected/Offline"},
  };
  make();
  const auto h = dialQuietly();
  for (const auto& c : cases) {
    dialer->DeviceType = c.deviceType;
    ras.report(h, c.state);
    loop.processMessages();
    EXPECT_EQ(dialer->ConnectState(), c.state);
    EXPECT_EQ(dialer->StateText(), c.text) << c.state;
    EXPECT_EQ(dialer->StatusStr, c.text) << c.state;
  }
}

TEST_F(Dialer, ErrorText) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::string serviceText;  // 8-bit
    std::string systemText;
    std::string expected;  // UTF-8
  };
  const Case cases[] = {
      {"the service's text", 800, "fake: 800", "system 800", "fake: 800"},
      {"the system's text when the service has none", 801, "", "system 801", "system 801"},
      {"neither", 802, "", "", ""},
      {"converted from the code page", 803, cp.toAnsi("错误 803"), "", "错误 803"},
      {"cut to the buffer", 804, std::string(300, 'x'), "", std::string(255, 'x')},
  };
  make();
  for (const auto& c : cases) {
    if (!c.serviceText.empty()) ras.errorTexts[c.code] = c.serviceText;
    if (!c.systemText.empty()) ras.systemTexts[c.code] = c.systemText;
    EXPECT_EQ(dialer->ErrorText(c.code), c.expected) << c.name;
  }
}

TEST_F(Dialer, CurrentStatus) {
  struct Case {
    const char* name;
    std::function<void(FakeRas&, platform::RasConnHandle)> line;
    const char* text;
    std::uint16_t connectState;
  };
  const std::vector<Case> cases = {
      {"connected", [](FakeRas&, platform::RasConnHandle) {}, "Connected/Online", 8192},
      {"line gone", [](FakeRas& r, platform::RasConnHandle h) { r.cut(h); }, "Disconnected", 0},
      {"the line reports an error", [](FakeRas& r, platform::RasConnHandle h) { r.report(h, 5, 691); },
       "fake: access denied", 5},
      {"not enough memory", [](FakeRas& r, platform::RasConnHandle) { r.statusAnswer = 8; },
       "Not enough memory", 0},
      {"pending", [](FakeRas& r, platform::RasConnHandle) { r.statusAnswer = 600; },
       "Device Connecting/Dialling", 0},
      {"another code", [](FakeRas& r, platform::RasConnHandle) { r.statusAnswer = 87; }, "Unknown State", 0},
  };
  for (const auto& c : cases) {
    ras.statusAnswer = 0;
    make();
    connect();
    c.line(ras, dialer->RASConn());
    EXPECT_EQ(dialer->CurrentStatus(), c.text) << c.name;
    EXPECT_EQ(dialer->StatusStr, c.text) << c.name;
    EXPECT_EQ(dialer->ConnectState(), c.connectState) << c.name;
  }
}

TEST_F(Dialer, CurrentStatusWhenIdleAsksNothing) {
  make();
  EXPECT_EQ(dialer->CurrentStatus(), "Not Connected");
  EXPECT_EQ(dialer->StatusStr, "Not Connected");
  EXPECT_EQ(dialer->ConnectState(), 0);
  EXPECT_EQ(ras.statusCalls, 0);
  EXPECT_TRUE(ras.log.empty());
}

TEST_F(Dialer, ADroppedLineFiresOnDisconnectAndReadsAsDisconnected) {
  make();
  connect();
  record();
  const auto h = dialer->RASConn();
  ras.report(h, 8193);
  ras.cut(h);
  loop.processMessages();
  EXPECT_EQ(events, (std::vector<std::string>{"changed:8193:Disconnected/Offline",
                                              "Disconnect:6:fake: invalid handle"}));
  EXPECT_EQ(dialer->CurrentStatus(), "Disconnected");
  EXPECT_EQ(dialer->ConnectState(), 0);
}

TEST_F(Dialer, DialWhileConnectedDropsTheLineFirstWithoutWaiting) {
  make();
  ras.hangUpMs = -1;  // the old line lingers: nothing may wait for it
  connect();
  const auto first = dialer->RASConn();
  ras.script = {{100, 5}};
  const auto before = loop.now();
  ASSERT_EQ(dialer->Dial(), 0u);
  EXPECT_EQ(loop.now(), before);
  const std::vector<std::string> tail(ras.log.end() - 2, ras.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"hangup:" + std::to_string(first), "dial"}));
  EXPECT_NE(dialer->RASConn(), first);
  EXPECT_EQ(dialer->ConnectState(), 0);
  // A late report of the old line goes to its destroyed window and changes nothing.
  ras.report(first, 0, 691);
  loop.runFor(150);
  EXPECT_EQ(dialer->ConnectState(), 5);
  EXPECT_EQ(dialer->LastError(), 0);
}

TEST_F(Dialer, TheLibraryIsBoundOncePerInstance) {
  struct Case {
    const char* name;
    bool noService;
    bool libraryMissing;
    bool dialMissing;
  };
  const Case cases[] = {
      {"no dial-up service", true, false, false},
      {"library missing", false, true, false},
      {"RasDialA missing", false, false, true},
  };
  for (const auto& c : cases) {
    FakeRas fresh;
    fresh.libraryMissing = c.libraryMissing;
    if (c.dialMissing) fresh.missingFunctions = {"RasDialA"};
    view.ras = c.noService ? nullptr : &fresh;
    make();
    EXPECT_EQ(dialer->Dial(), 1157u) << c.name;
    EXPECT_EQ(dialer->LastError(), 1157) << c.name;
    EXPECT_EQ(dialer->GetPhoneBookEntries(), 1157u) << c.name;
    // Not retried, even when the library would load now.
    fresh.libraryMissing = false;
    fresh.missingFunctions.clear();
    EXPECT_EQ(dialer->Dial(), 1157u) << c.name;
    EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "load:RASAPI32.DLL"), c.noService ? 0 : 1)
        << c.name;
    EXPECT_TRUE(dialer->RasApiLoaded()) << c.name;
    // Without a connection nothing else reaches the service.
    EXPECT_EQ(dialer->GetConnectStatus(), 601u) << c.name;
    EXPECT_EQ(dialer->LastError(), 1157) << c.name;
    EXPECT_EQ(dialer->GetIPAddress(), 0u) << c.name;
    EXPECT_EQ(dialer->DropConnection(), 0u) << c.name;
    EXPECT_EQ(dialer->Disconnect(), 0u) << c.name;
    EXPECT_EQ(dialer->CurrentStatus(), "Not Connected") << c.name;
    dialer.reset();
    // A library that was loaded is freed with the component.
    EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "free:RASAPI32.DLL"), c.dialMissing ? 1 : 0)
        << c.name;
  }
}

TEST_F(Dialer, AMissingFunctionAnswers1157) {
  struct Case {
    const char* function;
    std::function<void(TRAS&)> check;
  };
  const std::vector<Case> cases = {
      {"RasHangUpA",
       [](TRAS& d) {
         EXPECT_EQ(d.DropConnection(), 1157u);
         EXPECT_EQ(d.RASConn(), 0u);
       }},
      {"RasGetConnectStatusA",
       [](TRAS& d) {
         EXPECT_EQ(d.GetConnectStatus(), 1157u);
         EXPECT_EQ(d.LastError(), 1157);
         EXPECT_EQ(d.StatusStr, "fake: module not found");
       }},
      {"RasGetProjectionInfoA",
       [](TRAS& d) {
         EXPECT_EQ(d.GetIPAddress(), 1157u);
         EXPECT_EQ(d.ClientIP(), "");
       }},
      {"RasGetErrorStringA", [](TRAS& d) { EXPECT_EQ(d.ErrorText(6), "fake: invalid handle"); }},
      {"RasEnumEntriesA", [](TRAS& d) { EXPECT_EQ(d.GetPhoneBookEntries(), 1157u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    ras.missingFunctions = {c.function};
    make();
    connect();
    c.check(*dialer);
  }
}

TEST_F(Dialer, ExtendedFunctions) {
  struct Case {
    const char* name;
    bool inMainLibrary;
    bool olderLibraryPresent;
    bool extLoaded;
    std::vector<std::string> log;  // loads, then frees at destruction
  };
  const Case cases[] = {
      {"in the service's library", true, false, true, {"load:RASAPI32.DLL", "free:RASAPI32.DLL"}},
      {"from the older library",
       false,
       true,
       true,
       {"load:RASAPI32.DLL", "load:RNAPH.DLL", "free:RNAPH.DLL", "free:RASAPI32.DLL"}},
      {"none", false, false, false, {"load:RASAPI32.DLL", "load:RNAPH.DLL", "free:RASAPI32.DLL"}},
  };
  for (const auto& c : cases) {
    FakeRas fresh;
    if (!c.inMainLibrary) fresh.missingFunctions = {"RasGetCountryInfoA"};
    fresh.extLibraryPresent = c.olderLibraryPresent;
    view.ras = &fresh;
    make();
    EXPECT_TRUE(dialer->LoadRasApi()) << c.name;
    EXPECT_EQ(dialer->RasExtApiLoaded(), c.extLoaded) << c.name;
    dialer.reset();
    EXPECT_EQ(fresh.log, c.log) << c.name;
    EXPECT_EQ(fresh.loadedLibraries(), 0u) << c.name;
  }
}

TEST_F(Dialer, DialParametersAreCutToTheirFields) {
  using Field = std::string TRAS::*;
  using Param = std::string platform::RasDialParams::*;
  struct Case {
    const char* name;
    Field field;
    Param param;
    std::string value;     // UTF-8
    std::string expected;  // 8-bit
  };
  const Case cases[] = {
      {"entry name", &TRAS::EntryName, &platform::RasDialParams::entryName, std::string(300, 'e'),
       std::string(256, 'e')},
      {"phone number", &TRAS::PhoneNumber, &platform::RasDialParams::phoneNumber, std::string(200, '1'),
       std::string(128, '1')},
      {"callback number", &TRAS::CallbackNumber, &platform::RasDialParams::callbackNumber,
       std::string(200, '2'), std::string(128, '2')},
      {"user name", &TRAS::UserName, &platform::RasDialParams::userName, std::string(300, 'u'),
       std::string(256, 'u')},
      {"password", &TRAS::Password, &platform::RasDialParams::password, std::string(300, 'p'),
       std::string(256, 'p')},
      {"domain", &TRAS::Domain, &platform::RasDialParams::domain, std::string(20, 'd'), std::string(15, 'd')},
      {"never half a character", &TRAS::UserName, &platform::RasDialParams::userName,
       std::string(255, 'a') + "用户", std::string(255, 'a')},
      {"in the code page", &TRAS::Domain, &platform::RasDialParams::domain, "域名", "\xD3\xF2\xC3\xFB"},
  };
  make();
  for (const auto& c : cases) {
    (*dialer).*c.field = c.value;
    ASSERT_EQ(dialer->Dial(), 0u) << c.name;
    EXPECT_EQ(ras.lastParams.*c.param, c.expected) << c.name;
    (*dialer).*c.field = "";
  }
  // The phonebook path crosses in the code page too; empty means the default phonebook.
  EXPECT_EQ(ras.lastPhonebook, "");
  dialer->setPhoneBookPath("/tmp/电话簿/pb.dat");
  ASSERT_EQ(dialer->Dial(), 0u);
  EXPECT_EQ(ras.lastPhonebook, cp.toAnsi("/tmp/电话簿/pb.dat"));
}

TEST_F(Dialer, PhoneBookEntries) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;  // 8-bit
    std::uint32_t result;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"names in the code page, empty ones left out",
       {"ZORADAD", "", cp.toAnsi("拨号")},
       0,
       {"ZORADAD", "拨号"}},
      {"more than the buffer holds", std::vector<std::string>(101, "E"), 603, {}},
  };
  for (const auto& c : cases) {
    make();
    ras.phonebooks["/tmp/pb.dat"] = c.stored;
    dialer->setPhoneBookPath("/tmp/pb.dat");
    EXPECT_EQ(dialer->LastError(), static_cast<std::int32_t>(c.result)) << c.name;
    EXPECT_EQ(dialer->PhoneBookEntries(), c.entries) << c.name;
  }
}

TEST_F(Dialer, GetIPAddress) {
  make();
  EXPECT_EQ(dialer->GetIPAddress(), 0u);  // no connection: nothing asked
  EXPECT_EQ(std::count_if(ras.log.begin(), ras.log.end(),
                          [](const std::string& s) { return s.rfind("projection", 0) == 0; }),
            0);
  connect();
  EXPECT_EQ(dialer->GetIPAddress(), 0u);
  EXPECT_EQ(dialer->ClientIP(), "198.18.2.2");
  EXPECT_EQ(dialer->ServerIP(), "198.18.2.1");
  ras.projectionResult = 720;
  EXPECT_EQ(dialer->GetIPAddress(), 720u);
  EXPECT_EQ(dialer->LastError(), 720);
  EXPECT_EQ(dialer->ClientIP(), "");
  EXPECT_EQ(dialer->ServerIP(), "");
}

TEST_F(Dialer, DisconnectWaitsForTheLineBoundedAndWithoutSpinning) {
  struct Case {
    const char* name;
    int hangUpMs;  // < 0: the line never goes
    std::int64_t waited;
  };
  const Case cases[] = {
      {"the line goes at once", 0, 0},
      {"the line goes after 300 ms", 300, 300},
      {"the line never goes: 10 s, then on as if gone", -1, ras::kDisconnectLimitMs},
  };
  for (const auto& c : cases) {
    ras.hangUpMs = c.hangUpMs;
    make();
    connect();
    record();
    const int callsBefore = ras.statusCalls;
    const auto start = loop.now();
    EXPECT_EQ(dialer->Disconnect(), 0u) << c.name;
    EXPECT_EQ(loop.now() - start, c.waited) << c.name;
    // One status poll per step, not a busy loop.
    EXPECT_LE(ras.statusCalls - callsBefore, c.waited / ras::kDisconnectPollMs + 2) << c.name;
    EXPECT_EQ(dialer->RASConn(), 0u) << c.name;
    EXPECT_FALSE(dialer->hasDialEventWindow()) << c.name;
    EXPECT_EQ(dialer->LastError(), 6) << c.name;  // OnDisconnect asked about the cleared handle
    EXPECT_EQ(events.back(), "Disconnect:6:fake: invalid handle") << c.name;
    events.clear();
  }
}

TEST_F(Dialer, DisconnectPumpsMessagesWhileItWaits) {
  ras.hangUpMs = 1000;
  make();
  connect();
  record();
  const auto h = dialer->RASConn();
  const auto start = loop.now();
  std::int64_t clickAt = -1;
  loop.postDelayed(200, [&] { clickAt = loop.now() - start; });
  loop.postDelayed(400, [&, h] { ras.report(h, 8193); });
  dialer->Disconnect();
  EXPECT_EQ(clickAt, 200);
  EXPECT_EQ(loop.now() - start, 1000);
  // The line's last state was seen during the wait.
  EXPECT_NE(std::find(events.begin(), events.end(), "changed:8193:Disconnected/Offline"), events.end());
}

TEST_F(Dialer, AHandlerMayDestroyTheComponentInsideItsWait) {
  ras.hangUpMs = -1;
  make();
  connect();
  loop.postDelayed(100, [&] { dialer.reset(); });
  TRAS* d = dialer.get();
  d->Disconnect();
  EXPECT_EQ(dialer, nullptr);
  EXPECT_LT(loop.now(), 1500);
}

}  // namespace
}  // namespace vesk
