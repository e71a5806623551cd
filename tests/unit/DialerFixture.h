/*
 * A TRAS dialer runs over the scripted FakeRas, whose timed callbacks are posted onto a virtual
 * loop, so dial states arrive only as the test advances the loop's time. The constructor wires the
 * platform view to the fake and the code page and fills the fake's error and system texts. make()
 * builds the dialer and must run before record(), dialQuietly() or connect(), which all use it.
 * record() turns every dialer event into a string in `events`, and the log of the fake's calls is
 * queried with count().
 */
#pragma once
// The fixture of the dialer's unit tests: a TRAS over the scripted dial-up service, on the
// virtual-time loop, with every event recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/fake/FakeRas.h"
#include "os/linux/IconvCodePage.h"
#include "ras/TRAS.h"
#include "ui/Loops.h"

namespace vesk::test {

using platform::fake::FakeRas;
using ras::TRAS;
using Step = FakeRas::Step;

// A registrar that returns 0 for every name, for make() in place of
// platform::registerWindowMessage.
inline std::uint32_t noRegistration(std::string_view) {
  return 0;
}

// The states of a VPN dial that succeeds, 100 ms apart.
inline std::vector<Step> connectScript() {
  std::vector<Step> steps;
  int at = 0;
  // `at += 100` stamps the steps at 100, 200, … 1100 ms: eleven states, the last one, 8192, at
  // 1100 ms.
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
    // Each entry pairs an event member with its name; the loop below gives every one a handler
    // that appends that name.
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
    // An empty script makes the fake report no states of its own.
    ras.script.clear();
    EXPECT_EQ(dialer->Dial(), 0u);
    return ras.lastHandle;
  }

  void connect() {
    ras.script = connectScript();
    ASSERT_EQ(dialer->Dial(), 0u);
    // Waits for any state of 600 or more within 5000 ms of virtual time, then demands exactly
    // 8192, so a dial that stops at another state fails here.
    ASSERT_TRUE(loop.runUntil([&] { return dialer->ConnectState() >= 600; }, 5000));
    ASSERT_EQ(dialer->ConnectState(), 8192);
  }

  std::size_t count(const std::string& entry) const {
    // Counts exact matches only.
    return static_cast<std::size_t>(std::count(ras.log.begin(), ras.log.end(), entry));
  }

  ui::VirtualLoop loop;
  platform::IconvCodePage cp;
  // Members are built in declaration order, so the loop exists before the fake and its delay
  // callback can post to it.
  FakeRas ras{[this](int ms, std::function<void()> fn) { loop.postDelayed(ms, std::move(fn)); }};
  platform::Platform view;
  // Declared after the fake and the view, so it is destroyed before either.
  std::unique_ptr<TRAS> dialer;
  std::vector<std::string> events;
};

}  // namespace vesk::test
