// The dialer component against a scripted dial-up service on the virtual-time loop: defaults,
// the dial-event message, states and their events, texts, status. Binding, parameters and
// hang-up are in test_ras_binding.cpp.
#include "DialerFixture.h"

namespace vesk {
namespace {

using platform::fake::FakeRas;
using ras::TRAS;
using test::connectScript;
using test::Dialer;
using test::noRegistration;

// A fresh dialer holds these values before any call. SavedState starts at 9999, not 0, so a first
// report of state 0 still counts as new: the first OnStateChanged case fires for it.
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
  // Joining the four strings checks that all of them are empty in one assertion.
  EXPECT_EQ(d.DeviceType + d.DeviceName + d.DevicePort + d.PhoneBookPath(), "");
  EXPECT_EQ(d.KeyDUNAdap, "Dial-Up Adapter");
  EXPECT_EQ(d.KeyDUNConn, "ConnectSpeed");
  EXPECT_EQ(d.KeyDUNXmit, "TotalBytesXmit");
  EXPECT_EQ(d.KeyDUNRecv, "TotalBytesRecvd");
  EXPECT_TRUE(d.PhoneBookEntries().empty());
  // No library loaded and no window yet.
  EXPECT_FALSE(d.RasApiLoaded());
  EXPECT_FALSE(d.hasDialEventWindow());
  // An empty log shows that constructing the component makes no call to the fake service.
  EXPECT_TRUE(ras.log.empty());
}

// The dialer listens for the number the platform registers or, when registration fails, for 52429.
// A dial event posted under any other number is ignored, so ConnectState stays 0. The third case
// shows this: registration fails, yet the service posts the registered number.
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
    // The second argument is the registration function; noRegistration makes registration fail.
    make(c.registrationFails ? &noRegistration : &platform::registerWindowMessage);
    EXPECT_EQ(dialer->DialEventMsg(), c.registrationFails ? 52429 : platform::rasDialEventMessage())
        << c.name;
    // The fake posts its dial events under this number, whatever the dialer registered.
    ras.dialEventMessage = c.servicePostsFixedNumber ? 52429 : platform::rasDialEventMessage();
    // One scripted report of state 5, which arrives within the 200 ms run below.
    ras.script = {{100, 5}};
    ASSERT_EQ(dialer->Dial(), 0u) << c.name;
    loop.runFor(200);
    EXPECT_EQ(dialer->ConnectState(), c.handled ? 5 : 0) << c.name;
  }
}

// A full connect script ends at virtual time 1100. Each state adds "changed:<state>:<text>" and
// then its named event. State 18 adds no named event. Only states 2 and 3 append the device type,
// in lower case.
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
  // The entry name reaches the service in the dial parameters.
  EXPECT_EQ(ras.lastParams.entryName, "ZORADAD");
}

// OnStateChanged fires for each state that differs from the last one. A repeated state without an
// error fires once. In these cases, once an error has been reported, every later report fires,
// even the same state again, and SavedState ends at 0.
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
      // Each report is delivered before the next is sent, so it is judged against what the
      // previous one left.
      loop.processMessages();
    }
    EXPECT_EQ(fires, c.fires) << c.name;
    EXPECT_EQ(dialer->SavedState(), c.savedState) << c.name;
  }
}

// After a report of state 5 with error 691, ConnectState holds the error code, not the state.
// StatusStr takes the service's text for that code.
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

// The service hands out no handle. Dial still answers 0, but RASConn stays 0, and 2000 ms of
// scripted reports leave no state, text or event.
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

// All cases share one dial and one handle, and each report is processed in turn. States 2 and 3
// add the lower-cased device type when it is set, while 4 never adds it. Unlisted states such as
// 7, 9 and 600 read "Unknown State - n". 700 and 4096 take the service's text.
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

// ErrorText prefers the service's text, then the system's, then empty. It converts the service's
// 8-bit text from the code page to UTF-8. A 300-character text comes back as 255 characters.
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
    // A text is stored only when it is non-empty, so an empty field means the fake has no text for
    // that code.
    if (!c.serviceText.empty()) ras.errorTexts[c.code] = c.serviceText;
    if (!c.systemText.empty()) ras.systemTexts[c.code] = c.systemText;
    EXPECT_EQ(dialer->ErrorText(c.code), c.expected) << c.name;
  }
}

// CurrentStatus queries the live line. In the error case the report is not pumped, so only the
// status query sees it: the text is the error's, while ConnectState takes the answer's state, 5,
// rather than 691. Answers 8 and 600 have texts of their own; others read "Unknown State".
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
    // The fake outlives each case, so the previous case's answer is cleared before the next dial.
    ras.statusAnswer = 0;
    make();
    connect();
    c.line(ras, dialer->RASConn());
    EXPECT_EQ(dialer->CurrentStatus(), c.text) << c.name;
    EXPECT_EQ(dialer->StatusStr, c.text) << c.name;
    EXPECT_EQ(dialer->ConnectState(), c.connectState) << c.name;
  }
}

// With no connection, CurrentStatus answers "Not Connected" without calling the service at all.
TEST_F(Dialer, CurrentStatusWhenIdleAsksNothing) {
  make();
  EXPECT_EQ(dialer->CurrentStatus(), "Not Connected");
  EXPECT_EQ(dialer->StatusStr, "Not Connected");
  EXPECT_EQ(dialer->ConnectState(), 0);
  EXPECT_EQ(ras.statusCalls, 0);
  EXPECT_TRUE(ras.log.empty());
}

// The 8193 state event comes first, then OnDisconnect. OnDisconnect's error 6 and its text come
// from querying the handle after the cut.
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

// The old line never goes (hangUpMs -1), yet Dial takes no virtual time. It hangs up the old
// handle, dials at once, gets a new handle and resets ConnectState to 0.
TEST_F(Dialer, DialWhileConnectedDropsTheLineFirstWithoutWaiting) {
  make();
  ras.hangUpMs = -1;  // the old line lingers: nothing may wait for it
  connect();
  const auto first = dialer->RASConn();
  ras.script = {{100, 5}};
  const auto before = loop.now();
  ASSERT_EQ(dialer->Dial(), 0u);
  EXPECT_EQ(loop.now(), before);
  // The last two log entries show the old handle's hang-up directly before the new dial.
  const std::vector<std::string> tail(ras.log.end() - 2, ras.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"hangup:" + std::to_string(first), "dial"}));
  EXPECT_NE(dialer->RASConn(), first);
  EXPECT_EQ(dialer->ConnectState(), 0);
  // A late report of the old line goes to its destroyed window and changes nothing.
  ras.report(first, 0, 691);
  loop.runFor(150);
  // Only the new line's scripted state 5 lands; the late 691 leaves LastError at 0.
  EXPECT_EQ(dialer->ConnectState(), 5);
  EXPECT_EQ(dialer->LastError(), 0);
}

}  // namespace
}  // namespace vesk
