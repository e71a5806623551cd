/*
 * Stands in for the UI's message boxes in tests: each request is recorded, passed to onShow, then
 * answered from the queued answers in order.
 */
#pragma once
// Message boxes answered from a script, for window tests on the virtual loop.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/Services.h"

namespace vesk::test {

class ScriptedDialogs : public ui::Dialogs {
 public:
  ui::MsgResult messageBox(const ui::MessageBoxRequest& r) override {
    shown.push_back(r);
    if (onShow) onShow(r);
    if (!answers.empty()) {
      auto a = answers.front();
      answers.pop_front();
      return a;
    }
    // With the queue empty, yes/no boxes get defaultYesNo (No unless a test sets it) and every
    // other box gets Ok.
    return r.buttons == ui::MsgButtons::YesNo ? defaultYesNo : ui::MsgResult::Ok;
  }
  std::vector<ui::MessageBoxRequest> shown;
  std::deque<ui::MsgResult> answers;
  ui::MsgResult defaultYesNo = ui::MsgResult::No;
  std::function<void(const ui::MessageBoxRequest&)> onShow;
  std::string lastText() const { return shown.empty() ? std::string{} : shown.back().text; }
};

}  // namespace vesk::test
