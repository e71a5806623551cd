#pragma once
// Services the windows call besides their components: message boxes and the application object.
#include <functional>
#include <string>
#include <vector>

#include "ui/MessageLoop.h"

namespace vesk::ui {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Info, Warning, Error, Question };
enum class MsgResult { Ok, Yes, No, Cancel };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MsgButtons buttons = MsgButtons::Ok;
  MsgIcon icon = MsgIcon::None;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal: returns when the user has answered. Skins pump their own loop while waiting.
  virtual MsgResult messageBox(const MessageBoxRequest& request) = 0;
};

// The application object: title, termination, message pumping.
class Application {
 public:
  Application(MessageLoop& loop, Dialogs& dialogs) : loop_(loop), dialogs_(dialogs) {}
  MessageLoop& loop() { return loop_; }
  Dialogs& dialogs() { return dialogs_; }

  std::string title;
  void processMessages() { loop_.processMessages(); }
  // Ends the message loop; the process ends when run() returns.
  void terminate();
  bool terminated() const { return terminated_; }
  // Exit routines registered meanwhile run at process end (in registration order).
  void addExitProc(std::function<void()> fn) { exitProcs_.push_back(std::move(fn)); }
  void runExitProcs();
  // Shows a message box captioned with the application title (Application.MessageBox / ShowMessage).
  MsgResult message(const std::string& text, MsgButtons buttons = MsgButtons::Ok,
                    const std::string& caption = {});

 private:
  MessageLoop& loop_;
  Dialogs& dialogs_;
  bool terminated_ = false;
  std::vector<std::function<void()>> exitProcs_;
};

}  // namespace vesk::ui
