/*
 * Keeps each component's observers as shared slots in a list that the component owns. observe adds
 * a slot and returns a Connection that holds the slot strongly and the list weakly, so the
 * connection can outlive the component. Ending a connection clears the slot's active flag and
 * removes it from the list. A notification that is already running holds its own copy of the
 * slots, and that flag is what makes it skip the ended one. Control setters notify only on a real
 * change, except hint and focus.
 */
#include "ui/Component.h"

#include <algorithm>

namespace vesk::ui {

namespace detail {
struct ObserverSlot {
  Component::Observer fn;
  bool active = true;
};
struct ObserverList {
  std::vector<std::shared_ptr<ObserverSlot>> slots;
};
}  // namespace detail

Connection::Connection(std::weak_ptr<detail::ObserverList> list, std::shared_ptr<detail::ObserverSlot> slot)
    : list_(std::move(list)), slot_(std::move(slot)) {}

Connection::Connection(Connection&& other) noexcept
    : list_(std::move(other.list_)), slot_(std::move(other.slot_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    reset();
    list_ = std::move(other.list_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

Connection::~Connection() {
  reset();
}

void Connection::reset() {
  if (!slot_) return;
  // The flag is cleared before erasing because a running changed() still holds this slot through
  // its copy and checks only the flag.
  slot_->active = false;
  // The lock fails once the component is destroyed; there is then no list left to erase from.
  if (auto list = list_.lock()) std::erase(list->slots, slot_);
  slot_.reset();
  list_.reset();
}

bool Connection::connected() const {
  // Also false once the component is gone, even though the slot itself is still held here.
  return slot_ && slot_->active && !list_.expired();
}

Component::Component(std::string name)
    : name_(std::move(name)), observers_(std::make_shared<detail::ObserverList>()) {}

Component::~Component() = default;

Connection Component::observe(Observer fn) {
  auto slot = std::make_shared<detail::ObserverSlot>();
  slot->fn = std::move(fn);
  observers_->slots.push_back(slot);
  return Connection(observers_, std::move(slot));
}

void Component::changed(Prop p) {
  // A copy: an observer may end observations or observe anew while we notify. One ended meanwhile
  // is skipped; should an observer destroy the component, the notification stops there.
  const std::weak_ptr<detail::ObserverList> alive = observers_;
  const auto slots = observers_->slots;
  for (const auto& slot : slots) {
    if (alive.expired()) return;
    if (slot->active) slot->fn(*this, p);
  }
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

// No equality check: setting the same hint again still notifies.
void Control::setHint(const std::string& v) {
  hint_ = v;
  changed(Prop::Hint);
}

// Every request counts and notifies, repeated ones included, so tests can see each one.
void Control::setFocus() {
  ++focusCount_;
  changed(Prop::Focus);
}

}  // namespace vesk::ui
