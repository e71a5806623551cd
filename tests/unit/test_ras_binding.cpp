// The dialer component against a scripted dial-up service on the virtual-time loop: binding the
// library, the dial parameters, phonebook entries, the projection, and hang-up with its wait.
#include "DialerFixture.h"

namespace vesk {
namespace {

using platform::fake::FakeRas;
using ras::TRAS;
using test::Dialer;

// Each of the three binding failures answers 1157 from Dial and GetPhoneBookEntries. The failure
// is remembered: the repaired fake is not loaded again, and the log counts at most one load.
// RasApiLoaded reads true even after a failed attempt.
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
    // A null service means nothing is loaded, so the load count is 0.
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
    // Destroying the component frees only a library that loaded. That is the case where just
    // RasDialA was missing.
    dialer.reset();
    // A library that was loaded is freed with the component.
    EXPECT_EQ(std::count(fresh.log.begin(), fresh.log.end(), "free:RASAPI32.DLL"), c.dialMissing ? 1 : 0)
        << c.name;
  }
}

// Each case removes one function, then binds and connects. The call that needs the missing
// function answers 1157, while ErrorText still yields a text for code 6.
TEST_F(Dialer, AMissingFunctionAnswers1157) {
  struct Case {
    const char* function;
    std::function<void(TRAS&)> check;
  };
  const std::vector<Case> cases = {
      {"RasHangUpA",
       [](TRAS& d) {
         EXPECT_EQ(d.DropConnection(), 1157u);
         // The handle is cleared even though the hang-up function is missing.
         EXPECT_EQ(d.RASConn(), 0u);
       }},
      {"RasGetConnectStatusA",
       [](TRAS& d) {
         EXPECT_EQ(d.GetConnectStatus(), 1157u);
         EXPECT_EQ(d.LastError(), 1157);
         // StatusStr takes the text of 1157.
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

// Extended functions come from the main library when RasGetCountryInfoA is there. Otherwise the
// dialer tries RNAPH.DLL. A present older library is freed before the main one, in reverse load
// order. An absent one logs only its load attempt.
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
    // No case leaves a library loaded after destruction.
    EXPECT_EQ(fresh.loadedLibraries(), 0u) << c.name;
  }
}

// Each UTF-8 field is converted to the code page and cut to its length in 8-bit bytes: 256, 128,
// 128, 256, 256, 15. The cut never splits a character. With 255 'a' and two double-byte
// characters, byte 256 is the first half of a character, so both characters go and 255 bytes
// remain.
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

// Setting the phonebook path reads its entries at once, and LastError holds the result. Names are
// converted to UTF-8 and empty ones dropped. 101 entries overflow the buffer, giving 603 and no
// entries.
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

// GetIPAddress answers 0 on success and fills both addresses. A failing projection answers its
// code, sets LastError and clears both addresses. Without a connection it answers 0 and logs no
// projection call.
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

// Disconnect polls the status each kDisconnectPollMs until the line goes or kDisconnectLimitMs
// passes. Either way it answers 0, clears the handle and destroys the event window.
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
    // The wait is counted in virtual time only, so a 300 ms hang-up takes exactly 300.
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

// Disconnect keeps running the loop while it waits. A task posted for 200 ms runs at 200, and a
// report at 400 reaches the dialer. Disconnect itself returns at 1000, when the line goes.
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

// A task at 100 ms destroys the dialer while Disconnect waits on a line that never goes. The call
// then returns before 1500 ms instead of waiting out the limit.
TEST_F(Dialer, AHandlerMayDestroyTheComponentInsideItsWait) {
  ras.hangUpMs = -1;
  make();
  connect();
  loop.postDelayed(100, [&] { dialer.reset(); });
  // The raw pointer is taken first because the reset inside the wait nulls dialer.
  TRAS* d = dialer.get();
  d->Disconnect();
  EXPECT_EQ(dialer, nullptr);
  EXPECT_LT(loop.now(), 1500);
}

}  // namespace
}  // namespace vesk
