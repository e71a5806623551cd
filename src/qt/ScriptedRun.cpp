#include "qt/ScriptedRun.h"

#include <QTimer>
#include <iostream>

#include "app/ConnectTexts.h"
#include "app/FrmLogin.h"
#include "app/FrmMain.h"

namespace vesk::qt {

namespace {

constexpr int kPollMs = 100;
constexpr int kSettleMs = 3000;  // the web panels load on their own: a moment before the picture

}  // namespace

ScriptedRun::ScriptedRun(app::AppContext& ctx, app::Program& program, QtSkin& skin, ScriptOptions options)
    : ctx_(ctx), program_(program), skin_(skin), options_(std::move(options)) {
  clock_.start();
  poll_ = new QTimer(this);
  QObject::connect(poll_, &QTimer::timeout, this, [this] { step(); });
  poll_->start(kPollMs);
}

void ScriptedRun::step() {
  if (done_ || ctx_.app.terminated()) {
    poll_->stop();
    return;
  }
  // Only a picture ends the program: an interactive run that logs in (or connects) has no limit.
  if (!options_.screenshot.empty() && clock_.elapsed() > options_.limitMs) {
    std::string where = "the login window was not ready";
    if (loginReturned_) where = connectClicked_ ? "the link was not up" : "the main window was not ready";
    fail(where + " within " + std::to_string(options_.limitMs / 1000) + " s");
    return;
  }
  if (!ctx_.FrmLogin || !ctx_.FrmLogin->initDone()) return;
  if (!options_.user.empty() && !loggedIn()) return;
  if (!options_.connect.empty() && !connected()) return;
  if (options_.screenshot.empty()) {
    poll_->stop();
    done_ = true;
    return;
  }
  if (!options_.user.empty()) {
    auto* m = ctx_.FrmMain;
    if (!m || m->ProbeCursor < m->ListServer.count() || m->ProbesRunning > 0) return;
    if (settledAt_ < 0) settledAt_ = clock_.elapsed() + kSettleMs;
    if (clock_.elapsed() < settledAt_) return;
    // The first tick of the watchdog shows the rate: the routes are in.
    if (!options_.connect.empty() && m->StatusBar1.text().rfind(app::kRatePrefix, 0) != 0) return;
  }
  takePicture();
}

// True once the main window is there; the login click is made on the first call.
bool ScriptedRun::loggedIn() {
  if (!loginClicked_) {
    loginClicked_ = true;
    ctx_.FrmLogin->EditUserName.setText(options_.user);
    ctx_.FrmLogin->EditPassword.setText(options_.password);
    // The click returns once the login has been decided (the loop runs meanwhile).
    QTimer::singleShot(0, this, [this] {
      ctx_.FrmLogin->BtLogin.click();
      loginReturned_ = true;
    });
    return false;
  }
  if (!loginReturned_) return false;
  if (ctx_.FrmMain == nullptr) {
    fail("the login as " + options_.user + " failed");
    return false;
  }
  return true;
}

// True once the link is up; the choice and the connect click are made once the probe is done.
bool ScriptedRun::connected() {
  auto& m = *ctx_.FrmMain;
  if (!connectClicked_) {
    if (m.ProbeCursor < m.ListServer.count() || m.ProbesRunning > 0) return false;
    const app::Choice choice = app::ChooseServer(m, options_.connect, options_.linkMode, std::nullopt);
    if (!choice.done()) {
      fail(choice.why);
      return false;
    }
    connectClicked_ = true;
    // Returns when the attempt is over: connected, failed (its message said) or cancelled.
    QTimer::singleShot(0, this, [this] {
      ctx_.FrmMain->BtConnect.click();
      connectReturned_ = true;
    });
    return false;
  }
  if (!connectReturned_) return false;
  // The watchdog runs from a successful connect until the disconnect.
  if (!m.Timer1.enabled()) {
    fail("the connect to " + options_.connect + " failed");
    return false;
  }
  return true;
}

void ScriptedRun::takePicture() {
  done_ = true;
  poll_->stop();
  QWidget* target = options_.user.empty() ? skin_.loginWidget() : skin_.mainWidget();
  const bool saved = target && target->grab().save(QString::fromStdString(options_.screenshot));
  if (!saved) {
    ok_ = false;
    std::cout << "screenshot failed: " << options_.screenshot << "\n";
  } else {
    std::cout << "screenshot: " << options_.screenshot << "\n";
  }
  finish();
}

void ScriptedRun::fail(const std::string& what) {
  done_ = true;
  poll_->stop();
  ok_ = false;
  std::cerr << "verudov: " << what << "\n";
  if (!options_.screenshot.empty()) {
    std::cout << "screenshot failed: " << options_.screenshot << "\n";
    finish();
  }
}

void ScriptedRun::finish() {
  std::cout.flush();
  // From the top of the loop: a close while connected takes the link down (its waits run the
  // loop), a close while connecting cancels the attempt.
  QTimer::singleShot(0, this, [this] { program_.endRequested(); });
}

}  // namespace vesk::qt
