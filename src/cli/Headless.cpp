#include "cli/Headless.h"

#include <algorithm>
#include <ostream>

#include "app/FrmLogin.h"
#include "platform/linux/LinuxPlatform.h"

namespace vesk::cli {

ui::MsgResult PrintingDialogs::messageBox(const ui::MessageBoxRequest& request) {
  shown.push_back(request.text);
  out_ << request.text << "\n" << std::flush;
  return request.buttons == ui::MsgButtons::YesNo ? ui::MsgResult::No : ui::MsgResult::Ok;
}

namespace {
platform::LinuxPlatformOptions platformOptions(const HeadlessOptions& options) {
  platform::LinuxPlatformOptions o;
  o.programDir = options.programDir;
  return o;
}
}  // namespace

Headless::Headless(const HeadlessOptions& options, std::ostream& out)
    : dialogs(out), app(loop, dialogs), platform(platform::makeLinuxPlatform(platformOptions(options))) {
  ctx = std::make_unique<app::AppContext>(app, platform->view(), state);
  program = std::make_unique<app::Program>(*ctx);
}

Headless::~Headless() {
  // Windows first, then what they reference; workers still waiting for a hand-over are released.
  program.reset();
  ctx.reset();
  loop.shutdown();
}

app::StartResult Headless::start() {
  return program->start();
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
  return runUntil([this] { return ctx->FrmLogin->initDone(); }, maxMs) && !app.terminated();
}

void Headless::finish() {
  program->runToEnd();
}

}  // namespace vesk::cli
