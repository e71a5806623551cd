/*
 * Models of a form, a loop-driven timer, a tray icon and a web panel: setters store state and
 * report it through changed with the matching Prop, and user actions arrive through methods that
 * run the handlers. Timer keeps at most one loop timer, re-armed when its enabled flag or interval
 * changes.
 */
#include "ui/Form.h"

namespace vesk::ui {

Form::~Form() = default;

void Form::setWindowState(WindowState s) {
  if (state_ == s) return;
  state_ = s;
  changed(Prop::State);
}

void Form::show() {
  // Cleared even when already visible, so showing a closed form resets closed(); onShow fires only
  // on the change from hidden to visible.
  closed_ = false;
  if (visible()) return;
  setVisible(true);
  if (onShow) onShow();
}

void Form::hide() {
  setVisible(false);
}

void Form::close() {
  if (closed_) return;
  // Set before onClose runs, so a close() re-entered from the handler returns at once.
  closed_ = true;
  if (onClose) onClose();
  setVisible(false);
}

void Form::bringToFront() {
  ++foregroundCount_;
  changed(Prop::Foreground);
}

void Form::pressEnter() {
  if (defaultButton_) defaultButton_->click();
}

Timer::Timer(std::string name, MessageLoop& loop, int intervalMs, bool enabled)
    : Component(std::move(name)), loop_(loop), interval_(intervalMs), enabled_(enabled) {
  if (enabled_) arm();
}

Timer::~Timer() {
  if (id_) loop_.stopTimer(id_);
}

void Timer::arm() {
  if (id_) loop_.stopTimer(id_);
  id_ = 0;
  // When disabled or with an interval of 0 or less, id_ stays 0 and nothing fires.
  if (enabled_ && interval_ > 0)
    id_ = loop_.startTimer(interval_, [this] {
      if (enabled_ && onTimer) onTimer();
    });
}

void Timer::setEnabled(bool v) {
  if (enabled_ == v) return;
  enabled_ = v;
  arm();
  changed(Prop::Enabled);
}

void Timer::setInterval(int ms) {
  if (interval_ == ms) return;
  interval_ = ms;
  arm();
}

void TrayIcon::setVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  changed(Prop::Visible);
}

void TrayIcon::setHint(const std::string& h) {
  hint_ = h;
  changed(Prop::Hint);
}

void TrayIcon::click() {
  if (onClick) onClick();
}

void TrayIcon::showBalloon(Balloon b) {
  balloons_.push_back(std::move(b));
  changed(Prop::Balloon);
}

void WebPanel::showHtml(const std::string& html) {
  url_ = "about:blank";
  html_ = html;
  changed(Prop::Html);
}

void WebPanel::navigate(const std::string& url) {
  url_ = url;
  changed(Prop::Url);
}

void WebPanel::clickLink(const std::string& url) {
  if (onLinkClick) onLinkClick(url);
}

}  // namespace vesk::ui
