#pragma once
// The standard controls.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Component.h"

namespace vesk::ui {

using Handler = std::function<void()>;

class Label : public Control {
 public:
  using Control::Control;
};

class GroupBox : public Control {
 public:
  using Control::Control;
};

class Panel : public Control {
 public:
  using Control::Control;
};

class Image : public Control {
 public:
  using Control::Control;
};

// A label that acts on a click (blue text, hand cursor).
class LinkLabel : public Control {
 public:
  using Control::Control;
  Handler onClick;
  void click();
};

class Button : public Control {
 public:
  using Control::Control;
  Handler onClick;
  bool isDefault = false;  // Enter presses it
  // Runs onClick as a user's click would: only when enabled and visible.
  bool click();
};

class Edit : public Control {
 public:
  using Control::Control;
  const std::string& text() const { return text_; }
  void setText(const std::string& v);
  char passwordChar = 0;
  Handler onChange;

 private:
  std::string text_;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  bool checked() const { return checked_; }
  // Programmatic change: no onClick (like setting Checked in code with the handler unassigned
  // during load; the windows here never rely on the click firing from code).
  void setChecked(bool v);
  Handler onClick;
  // A user's click: toggles, then runs onClick.
  bool click();

 private:
  bool checked_ = false;
};

class RadioButton : public Control {
 public:
  using Control::Control;
  bool checked() const { return checked_; }
  // Switching one on switches off the others of its group.
  void setChecked(bool v);
  Handler onClick;
  bool click();
  // Radio buttons sharing a group object exclude each other.
  void joinGroup(std::vector<RadioButton*>* group) {
    group_ = group;
    group->push_back(this);
  }

 private:
  bool checked_ = false;
  std::vector<RadioButton*>* group_ = nullptr;
};

class StatusBar : public Control {
 public:
  using Control::Control;
  // Simple-panel text (SimpleText) or panel 0.
  const std::string& text() const { return text_; }
  void setText(const std::string& v);
  std::vector<int> panelWidths;

 private:
  std::string text_;
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  int min() const { return min_; }
  int max() const { return max_; }
  int position() const { return position_; }
  void setMax(int v);
  void setPosition(int v);  // clamped to [min, max], as the common control does

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

class ListBox : public Control {
 public:
  using Control::Control;
  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> v);

 private:
  std::vector<std::string> items_;
};

struct ListColumn {
  std::string caption;
  int width = 0;
};

struct ListItem {
  std::string caption;
  std::vector<std::string> subItems;  // visible columns first, then hidden values
  bool selected = false;
};

// Report-style list view. Sub-items beyond the visible columns are hidden values.
class ListView : public Control {
 public:
  using Control::Control;
  struct RowColors {
    Color text;
    Color background;
  };

  std::vector<ListColumn> columns;
  void setColumns(std::vector<ListColumn> c);

  int count() const { return static_cast<int>(items_.size()); }
  const ListItem& item(int i) const { return items_.at(i); }
  void clear();
  int addItem(ListItem item);
  void setSubItem(int row, int pos, const std::string& v);
  std::string subItem(int row, int pos) const;

  // Selection as the control keeps it. Setting it fires onSelectItem(row, selected) for the
  // row losing and the row gaining the selection, like LVN_ITEMCHANGED.
  int selectedIndex() const;
  void select(int row);                              // user or code selects; fires events
  void deselect(int row);                            // fires the deselection event
  void setSelectedSilently(int row, bool selected);  // no events (handlers undoing a selection)
  int itemIndex() const { return itemIndex_; }       // focused ("current") item
  void setItemIndex(int row);

  std::function<void(int row, bool selected)> onSelectItem;
  // Custom draw: return colours for a row before default drawing.
  std::function<RowColors(int row)> onCustomDrawItem;
  Handler onDblClick;
  void dblClick();
  // Asks observers to repaint (Invalidate/Repaint).
  void repaint();
  RowColors rowColors(int row) const;

 private:
  std::vector<ListItem> items_;
  int itemIndex_ = -1;
};

class TabControl : public Control {
 public:
  using Control::Control;
  const std::vector<std::string>& tabs() const { return tabs_; }
  void setTabs(std::vector<std::string> v);
  void addTab(const std::string& t);
  int tabIndex() const { return tabIndex_; }
  void setTabIndex(int i);  // programmatic: no onChange
  std::string tabText(int i) const;
  Handler onChange;
  // A user's click on tab i.
  void clickTab(int i);
  int tabHeight = 0;

 private:
  std::vector<std::string> tabs_;
  int tabIndex_ = -1;
};

class MenuItem : public Component {
 public:
  MenuItem(std::string name, std::string caption)
      : Component(std::move(name)), caption_(std::move(caption)) {}
  const std::string& caption() const { return caption_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool v);
  Handler onClick;
  bool click();

 private:
  std::string caption_;
  bool enabled_ = true;
};

class PopupMenu : public Component {
 public:
  using Component::Component;
  std::vector<MenuItem*> items;
};

}  // namespace vesk::ui
