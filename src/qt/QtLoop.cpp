#include "qt/QtLoop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace vesk::qt {

QtLoop::QtLoop() : receiver_(std::make_unique<QObject>()) {}

QtLoop::~QtLoop() {
  timers_.clear();
  receiver_.reset();  // pending queued calls die with it; their hand-overs are released
}

void QtLoop::processMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtLoop::waitMessages(int maxMs) {
  // A single-shot timer bounds the wait; any event (a posted call, input, a timer) ends it.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(std::max(0, maxMs));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

void QtLoop::sleep(int ms) {
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

std::int64_t QtLoop::now() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void QtLoop::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(receiver_.get(), std::move(fn), Qt::QueuedConnection);
}

namespace {
// Released when the call has run, or when Qt drops it unrun (the receiver went away).
struct HandOver {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
  void finish(bool r) {
    std::lock_guard lk(mu);
    done = true;
    ran = r;
    cv.notify_all();
  }
};
// Lives as long as the queued call: finishing unrun when Qt drops the call.
struct HandOverToken {
  std::shared_ptr<HandOver> state;
  std::function<void()> fn;
  bool ran = false;
  ~HandOverToken() {
    if (!ran) state->finish(false);
  }
};
}  // namespace

bool QtLoop::synchronize(std::function<void()> fn) {
  if (QThread::currentThread() == receiver_->thread()) {
    fn();
    return true;
  }
  auto state = std::make_shared<HandOver>();
  auto token = std::make_shared<HandOverToken>();
  token->state = state;
  token->fn = std::move(fn);
  QMetaObject::invokeMethod(
      receiver_.get(),
      [token]() {
        token->fn();
        token->ran = true;
        token->state->finish(true);
      },
      Qt::QueuedConnection);
  token.reset();
  std::unique_lock lk(state->mu);
  state->cv.wait(lk, [&] { return state->done; });
  return state->ran;
}

ui::TimerId QtLoop::startTimer(int intervalMs, std::function<void()> onTick) {
  auto t = std::make_unique<QTimer>();
  t->setInterval(intervalMs);
  QObject::connect(t.get(), &QTimer::timeout, receiver_.get(), std::move(onTick));
  t->start();
  ui::TimerId id = nextId_++;
  timers_[id] = std::move(t);
  return id;
}

void QtLoop::stopTimer(ui::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The handler of this very timer may be running: let Qt delete it once control returns.
  it->second->stop();
  it->second.release()->deleteLater();
  timers_.erase(it);
}

void QtLoop::run() {
  if (quit_) return;
  running_ = true;
  QApplication::exec();
  running_ = false;
}

void QtLoop::quit() {
  quit_ = true;
  QCoreApplication::exit(0);
}

ui::MsgResult QtDialogs::messageBox(const ui::MessageBoxRequest& r) {
  if (unattended) {
    std::fprintf(stderr, "%s: %s\n", r.caption.c_str(), r.text.c_str());
    return r.buttons == ui::MsgButtons::YesNo ? ui::MsgResult::No : ui::MsgResult::Ok;
  }
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromStdString(r.caption));
  box.setText(QString::fromStdString(r.text));
  // The text can be selected and copied: an address shown for the user to open, an error to quote.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  switch (r.icon) {
    case ui::MsgIcon::Info:
      box.setIcon(QMessageBox::Information);
      break;
    case ui::MsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case ui::MsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case ui::MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case ui::MsgIcon::None:
      break;
  }
  if (r.buttons == ui::MsgButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes ? ui::MsgResult::Yes : ui::MsgResult::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return ui::MsgResult::Ok;
}

}  // namespace vesk::qt
