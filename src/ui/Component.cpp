#include "ui/Component.h"

#include <algorithm>

namespace vesk::ui {

int Component::observe(Observer fn) {
  int token = nextToken_++;
  observers_.push_back({token, std::move(fn)});
  return token;
}

void Component::unobserve(int token) {
  std::erase_if(observers_, [token](const Slot& s) { return s.token == token; });
}

void Component::changed(Prop p) {
  // Copy: an observer may unobserve (or the skin may rebind) while we notify.
  auto copy = observers_;
  for (auto& s : copy) s.fn(*this, p);
}

void Control::setEnabled(bool v) {
  if (enabled_ == v) return;
  enabled_ = v;
  changed(Prop::Enabled);
}

void Control::setVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  changed(Prop::Visible);
}

void Control::setCaption(const std::string& v) {
  if (caption_ == v) return;
  caption_ = v;
  changed(Prop::Caption);
}

void Control::setBounds(Rect r) {
  if (bounds_ == r) return;
  bounds_ = r;
  changed(Prop::Bounds);
}

void Control::setHint(const std::string& v) {
  hint_ = v;
  changed(Prop::Hint);
}

void Control::setFocus() {
  ++focusCount_;
  changed(Prop::Focus);
}

}  // namespace vesk::ui
