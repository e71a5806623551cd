#pragma once
// The message loop over Qt's event loop: timers are QTimers, posted calls are queued invocations,
// pumping is processEvents.
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "ui/MessageLoop.h"
#include "ui/Services.h"

class QWidget;

namespace vesk::qt {

class QtLoop : public ui::MessageLoop {
 public:
  QtLoop();
  ~QtLoop() override;
  void processMessages() override;
  void waitMessages(int maxMs) override;
  void sleep(int ms) override;
  std::int64_t now() const override;
  void post(std::function<void()> fn) override;
  bool synchronize(std::function<void()> fn) override;
  ui::TimerId startTimer(int intervalMs, std::function<void()> onTick) override;
  void stopTimer(ui::TimerId id) override;
  void run() override;
  void quit() override;
  bool quitting() const override { return quit_; }

 private:
  std::unique_ptr<QObject> receiver_;
  std::map<ui::TimerId, std::unique_ptr<QTimer>> timers_;
  ui::TimerId nextId_ = 1;
  bool quit_ = false;
  bool running_ = false;
};

class QtDialogs : public ui::Dialogs {
 public:
  ui::MsgResult messageBox(const ui::MessageBoxRequest& request) override;
  QWidget* parent = nullptr;
  // Scripted runs (screenshots, demos) have nobody to answer: the text goes to stderr and the box
  // is answered No / OK at once.
  bool unattended = false;
};

}  // namespace vesk::qt
