/*
 * Application forwards quitting to its loop and message boxes to its dialogs; runExitProcs moves
 * the list out first, so procedures added meanwhile wait for another call.
 */
#include "ui/Services.h"

namespace vesk::ui {

void Application::terminate() {
  terminated_ = true;
  loop_.quit();
}

void Application::runExitProcs() {
  auto procs = std::move(exitProcs_);
  exitProcs_.clear();
  for (auto& fn : procs) fn();
}

MsgResult Application::message(const std::string& text, MsgButtons buttons, const std::string& caption) {
  return dialogs_.messageBox({text, caption.empty() ? title : caption, buttons, MsgIcon::None});
}

}  // namespace vesk::ui
