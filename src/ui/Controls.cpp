/*
 * Implements the standard controls' setters and user actions. Setters store the value and call
 * changed() so observers can mirror it, and most return early when nothing changes. Methods
 * standing for user input (click, clickTab, dblClick, select) check that the control can be used,
 * then run its handler. Setters called from code run no handler, except Edit::setText, which also
 * runs onChange.
 */
#include "ui/Controls.h"

#include <algorithm>

namespace vesk::ui {

void LinkLabel::click() {
  // Same checks as Button::click, but no result is reported.
  if (enabled() && visible() && onClick) onClick();
}

bool Button::click() {
  if (!enabled() || !visible()) return false;
  if (onClick) onClick();
  return true;
}

void Edit::setText(const std::string& v) {
  if (text_ == v) return;
  text_ = v;
  changed(Prop::Text);
  // Runs after observers and also for changes made from code.
  if (onChange) onChange();
}

void CheckBox::setChecked(bool v) {
  if (checked_ == v) return;
  checked_ = v;
  changed(Prop::Checked);
}

bool CheckBox::click() {
  if (!enabled() || !visible()) return false;
  // Toggled first, so onClick already sees the new state.
  setChecked(!checked_);
  if (onClick) onClick();
  return true;
}

void RadioButton::setChecked(bool v) {
  if (checked_ == v) return;
  checked_ = v;
  // Only switching on walks the group; the others are switched off through their own
  // setChecked(false), which notifies each of them and does not walk the group again.
  if (v && group_) {
    for (RadioButton* other : *group_)
      if (other != this) other->setChecked(false);
  }
  changed(Prop::Checked);
}

bool RadioButton::click() {
  if (!enabled() || !visible()) return false;
  setChecked(true);
  if (onClick) onClick();
  return true;
}

void StatusBar::setText(const std::string& v) {
  if (text_ == v) return;
  text_ = v;
  changed(Prop::Text);
}

void ProgressBar::setMax(int v) {
  if (max_ == v) return;
  max_ = v;
  // Shrinking the range pulls the position down, but only Range is notified.
  if (position_ > max_) position_ = max_;
  changed(Prop::Range);
}

void ProgressBar::setPosition(int v) {
  // The upper bound is kept at least min_, as std::clamp requires; with 0..100, setPosition(150)
  // stores 100.
  v = std::clamp(v, min_, std::max(min_, max_));
  if (position_ == v) return;
  position_ = v;
  changed(Prop::Position);
}

void ListBox::setItems(std::vector<std::string> v) {
  items_ = std::move(v);
  changed(Prop::Items);
}

void ListView::setColumns(std::vector<ListColumn> c) {
  columns = std::move(c);
  changed(Prop::Columns);
}

void ListView::clear() {
  items_.clear();
  itemIndex_ = -1;
  changed(Prop::Items);
}

int ListView::addItem(ListItem item) {
  items_.push_back(std::move(item));
  changed(Prop::Items);
  // The new row is the last one, so its index is count() - 1.
  return count() - 1;
}

void ListView::setSubItem(int row, int pos, const std::string& v) {
  if (row < 0 || row >= count() || pos < 0) return;
  auto& subs = items_[row].subItems;
  // Missing sub-items are filled with empty strings; with one sub-item, pos 3 grows the list to
  // four.
  if (static_cast<int>(subs.size()) <= pos) subs.resize(pos + 1);
  if (subs[pos] == v) return;
  subs[pos] = v;
  changed(Prop::Items);
}

std::string ListView::subItem(int row, int pos) const {
  if (row < 0 || row >= count() || pos < 0) return {};
  const auto& subs = items_[row].subItems;
  // A sub-item that was never set reads as empty.
  return pos < static_cast<int>(subs.size()) ? subs[pos] : std::string{};
}

int ListView::selectedIndex() const {
  for (int i = 0; i < count(); ++i)
    if (items_[i].selected) return i;
  return -1;
}

void ListView::select(int row) {
  if (row < 0 || row >= count()) return;
  // Single selection: the previous row loses it first, as the control reports it.
  int prev = selectedIndex();
  if (prev == row) return;
  if (prev >= 0) {
    items_[prev].selected = false;
    changed(Prop::Selection);
    if (onSelectItem) onSelectItem(prev, false);
  }
  if (row >= count()) return;  // a handler may have rebuilt the list
  items_[row].selected = true;
  // The focused item follows the new selection; deselect leaves it unchanged.
  itemIndex_ = row;
  changed(Prop::Selection);
  if (onSelectItem) onSelectItem(row, true);
}

void ListView::deselect(int row) {
  if (row < 0 || row >= count() || !items_[row].selected) return;
  items_[row].selected = false;
  changed(Prop::Selection);
  if (onSelectItem) onSelectItem(row, false);
}

void ListView::setSelectedSilently(int row, bool selected) {
  if (row < 0 || row >= count() || items_[row].selected == selected) return;
  items_[row].selected = selected;
  changed(Prop::Selection);
}

void ListView::setItemIndex(int row) {
  // No range or equality check: any value is stored and notified.
  itemIndex_ = row;
  changed(Prop::Selection);
}

void ListView::dblClick() {
  if (enabled() && onDblClick) onDblClick();
}

void ListView::repaint() {
  changed(Prop::Colors);
}

ListView::RowColors ListView::rowColors(int row) const {
  if (onCustomDrawItem) return onCustomDrawItem(row);
  return {};
}

void TabControl::setTabs(std::vector<std::string> v) {
  tabs_ = std::move(v);
  // A new tab set starts on its first tab, or on -1 when it is empty, without running onChange.
  tabIndex_ = tabs_.empty() ? -1 : 0;
  changed(Prop::Tabs);
}

void TabControl::addTab(const std::string& t) {
  tabs_.push_back(t);
  if (tabIndex_ < 0) tabIndex_ = 0;
  changed(Prop::Tabs);
}

void TabControl::setTabIndex(int i) {
  // -1 (no tab) is accepted; other out-of-range values and the current index are ignored.
  if (i < -1 || i >= static_cast<int>(tabs_.size()) || i == tabIndex_) return;
  tabIndex_ = i;
  changed(Prop::TabIndex);
}

std::string TabControl::tabText(int i) const {
  return i >= 0 && i < static_cast<int>(tabs_.size()) ? tabs_[i] : std::string{};
}

void TabControl::clickTab(int i) {
  if (!enabled() || i < 0 || i >= static_cast<int>(tabs_.size()) || i == tabIndex_) return;
  tabIndex_ = i;
  changed(Prop::TabIndex);
  if (onChange) onChange();
}

void MenuItem::setEnabled(bool v) {
  if (enabled_ == v) return;
  enabled_ = v;
  changed(Prop::Enabled);
}

bool MenuItem::click() {
  // Only the item's own enabled flag is checked; menu items have no visibility.
  if (!enabled_) return false;
  if (onClick) onClick();
  return true;
}

}  // namespace vesk::ui
