#include "cli/Headless.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "cli/Commands.h"
#include "common/Text.h"
#include "os/linux/LinuxPlatform.h"

namespace vesk::cli {

namespace {

constexpr const char* kUpdating = "正在更新--";

}  // namespace

// ---- message boxes ----

PrintingDialogs::PrintingDialogs(std::ostream& out) : out_(out), updateOut_(out) {}

PrintingDialogs::PrintingDialogs(std::ostream& out, std::ostream& updateOut, std::istream& in)
    : out_(out), updateOut_(updateOut), in_(&in) {}

ui::MsgResult PrintingDialogs::messageBox(const ui::MessageBoxRequest& request) {
  shown.push_back(request.text);
  if (request.buttons == ui::MsgButtons::YesNo && request.caption == app::kCaptionUpdateOffer) {
    bool yes = update == UpdateAnswer::Yes;
    if (update == UpdateAnswer::Ask && in_ != nullptr) {
      yes = askYesNo(request.text);
    } else {
      // The answer given on the command line, shown as if typed.
      updateOut_ << request.text << " [y/n] " << (yes ? "y" : "n") << "\n" << std::flush;
    }
    if (onUpdateAnswered) onUpdateAnswered();
    return yes ? ui::MsgResult::Yes : ui::MsgResult::No;
  }
  out_ << request.text << "\n" << std::flush;
  return request.buttons == ui::MsgButtons::YesNo ? ui::MsgResult::No : ui::MsgResult::Ok;
}

bool PrintingDialogs::askYesNo(const std::string& question) {
  for (;;) {
    updateOut_ << question << " [y/n] " << std::flush;
    std::string line;
    if (!std::getline(*in_, line)) {
      updateOut_ << "\n" << std::flush;
      return false;  // no one left to answer: the safe answer
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string a = common::lowerAscii(line);
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
  }
}

// ---- the update window on the terminal ----

void TerminalSkin::updateCreated(app::TFrmUpdate& window) {
  watching_.push_back(window.Lbtsxx.observe([this, &window](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) statusChanged(window);
  }));
  // Only positions: a new maximum arrives just before its position, and a bar in between
  // would show a meaningless figure.
  watching_.push_back(window.ProgressBar1.observe([this, &window](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Position) progressChanged(window);
  }));
}

void TerminalSkin::statusChanged(app::TFrmUpdate& window) {
  const std::string& text = window.Lbtsxx.caption();
  if (text.starts_with(kUpdating)) {
    // Printed with its percentage once the transfer moves the bar.
    file_ = text.substr(std::string(kUpdating).size());
    lastPercent_ = -1;
    return;
  }
  file_.clear();
  // The offer is printed with its question.
  if (text.starts_with("有 ") && text.ends_with("个文件需要更新！")) return;
  out_ << text << "\n";
  // A failed update says why, one line per failure, below its result.
  if (text.starts_with("更新 ") && text.ends_with(" 失败！"))
    for (const std::string& why : window.FailureReasons) out_ << "  " << why << "\n";
  out_ << std::flush;
}

void TerminalSkin::progressChanged(app::TFrmUpdate& window) {
  if (file_.empty()) return;  // the manifest fetch moves the bars of the hidden window too
  const auto& bar = window.ProgressBar1;
  const int percent =
      bar.max() > 0 ? static_cast<int>(static_cast<long long>(bar.position()) * 100 / bar.max()) : 0;
  const bool first = lastPercent_ < 0;
  if (!first && percent < lastPercent_ + 10 && !(percent == 100 && lastPercent_ < 100)) return;
  lastPercent_ = percent;
  out_ << kUpdating << file_ << "  " << percent << "%";
  const int files = window.ProgressBar2.max() / 100;
  if (files > 1) out_ << "  (" << std::min(window.DoneCount + 1, files) << "/" << files << ")";
  out_ << "\n" << std::flush;
}

// ---- options ----

bool takeUpdateOption(std::vector<std::string>& args, HeadlessOptions& opts) {
  bool err = false;
  if (auto limit = takeOption(args, "update-limit", err)) {
    int seconds = 0;
    auto [end, ec] = std::from_chars(limit->data(), limit->data() + limit->size(), seconds);
    if (ec != std::errc{} || end != limit->data() + limit->size() || seconds < 1 ||
        seconds > kUpdateLimitMaxSeconds) {
      std::cerr << "vesk: --update-limit takes a number of seconds from 1 to " << kUpdateLimitMaxSeconds
                << ", not '" << *limit << "'\n";
      return false;
    }
    opts.updateLimitMs = seconds * 1000;
  }
  if (err) return false;
  auto v = takeOption(args, "update", err);
  if (err) return false;
  if (!v) return true;
  std::string a = common::lowerAscii(*v);
  if (a == "yes" || a == "y") {
    opts.update = UpdateAnswer::Yes;
  } else if (a == "no" || a == "n") {
    opts.update = UpdateAnswer::No;
  } else {
    std::cerr << "vesk: --update takes yes or no, not '" << *v << "'\n";
    return false;
  }
  return true;
}

// ---- the program ----

namespace {
platform::LinuxPlatformOptions platformOptions(const HeadlessOptions& options) {
  platform::LinuxPlatformOptions o;
  o.programDir = options.programDir;
  return o;
}
}  // namespace

Headless::Headless(const HeadlessOptions& options, std::ostream& out)
    : Headless(options, out, std::cerr, std::cin) {}

Headless::Headless(const HeadlessOptions& options, std::ostream& out, std::ostream& updateOut,
                   std::istream& in)
    : dialogs(out, updateOut, in),
      app(loop, dialogs),
      platform(platform::makeLinuxPlatform(platformOptions(options))),
      skin(updateOut),
      updateLimitMs_(options.updateLimitMs),
      updateOut_(updateOut) {
  dialogs.update = options.update;
  dialogs.onUpdateAnswered = [this] {
    if (updateLimitTimer_ != 0) armUpdateLimit();
  };
  if (dialogs.update == UpdateAnswer::Auto)
    dialogs.update = ::isatty(STDIN_FILENO) ? UpdateAnswer::Ask : UpdateAnswer::No;
  ctx = std::make_unique<app::AppContext>(app, platform->view(), state);
  ctx->skin = &skin;
  program = std::make_unique<app::Program>(*ctx);
}

Headless::~Headless() {
  if (updateLimitTimer_ != 0) loop.stopTimer(updateLimitTimer_);
  // Windows first, then what they reference; workers still waiting for a hand-over are released.
  program.reset();
  ctx.reset();
  loop.shutdown();
}

app::StartResult Headless::start() {
  app::StartResult result = program->start();
  // The update window exists now and checks from its first tick.
  if (result == app::StartResult::Ran && state.UpdateRunning) armUpdateLimit();
  return result;
}

void Headless::armUpdateLimit() {
  if (updateLimitTimer_ != 0) loop.stopTimer(updateLimitTimer_);
  updateLimitTimer_ = loop.startTimer(updateLimitMs_, [this] { updateLimitReached(); });
}

void Headless::updateLimitReached() {
  loop.stopTimer(updateLimitTimer_);
  updateLimitTimer_ = 0;
  if (!state.UpdateRunning || ctx->FrmUpdate == nullptr || ctx->FrmUpdate->SkipUpdate) return;
  updateOut_ << "vesk: the update did not finish within " << updateLimitMs_ / 1000
             << " s; stopping it as 终止更新 does\n"
             << std::flush;
  // Also while the window is hidden (the check, or a declined offer): the running transfer is
  // cancelled and the update ends as skipped.
  ctx->FrmUpdate->BtSkipClick();
}

bool Headless::runUntil(const std::function<bool()>& pred, int maxMs) {
  const std::int64_t deadline = loop.now() + maxMs;
  while (!pred()) {
    if (app.terminated()) return pred();
    std::int64_t left = deadline - loop.now();
    if (left <= 0) return pred();
    loop.waitMessages(static_cast<int>(std::min<std::int64_t>(left, 100)));
  }
  return true;
}

bool Headless::waitLoginReady(int maxMs) {
  if (ctx->FrmLogin == nullptr) return false;
  // The update is bounded by its transfers' limits and by the update limit (armed by start());
  // maxMs is only for what follows it.
  while (state.UpdateRunning && !app.terminated()) loop.waitMessages(1000);
  if (updateLimitTimer_ != 0) {
    loop.stopTimer(updateLimitTimer_);
    updateLimitTimer_ = 0;
  }
  return runUntil([this] { return ctx->FrmLogin->initDone(); }, maxMs) && !app.terminated();
}

void Headless::finish() {
  program->runToEnd();
}

Credentials takeCredentials(std::vector<std::string>& args, bool& error) {
  Credentials c;
  c.user = takeOption(args, "user", error);
  c.password = takeOption(args, "password", error);
  c.fromStdin = takeFlag(args, "password-stdin");
  return c;
}

void Credentials::readPassword() {
  if (!fromStdin) return;
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  password = line;
}

int Headless::startAndLogIn(const Credentials& credentials, int readyLimitMs) {
  if (start() != app::StartResult::Ran) {
    std::cerr << "vesk: another instance of the program is running\n";
    return 1;
  }
  if (!waitLoginReady(readyLimitMs)) {
    // The start-up ended the program (its message has been printed), or never got ready.
    if (!app.terminated()) std::cerr << "vesk: the login window did not become ready\n";
    if (ctx->FrmUpdate != nullptr && ctx->FrmUpdate->RestartNeeded)
      std::cerr << "vesk: the program file was updated and the program restarted; run the command again\n";
    app.terminate();
    finish();
    return 1;
  }
  app::TFrmLogin& login = *ctx->FrmLogin;
  login.EditUserName.setText(credentials.user.value_or(""));
  login.EditPassword.setText(credentials.password.value_or(""));
  // The click returns once the login has been decided: the main window exists, or the failure
  // message has been shown (the loop runs meanwhile).
  login.BtLogin.click();
  if (ctx->FrmMain == nullptr) {
    login.form.close();
    finish();
    return 1;
  }
  return 0;
}

}  // namespace vesk::cli
