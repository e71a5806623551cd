#pragma once
// Component model: plain objects with the properties and events the windows use. Setting a
// property notifies observers (a skin mirrors it to a widget); user actions are methods that run
// the event handler as the toolkit would.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::ui {

enum class Prop {
  Caption,
  Text,
  Enabled,
  Visible,
  Checked,
  Bounds,
  Items,
  Selection,
  Position,
  Range,
  Tabs,
  TabIndex,
  State,
  Focus,
  Colors,
  Balloon,
  Url,
  Html,
  Foreground,
  Icon,
  Hint,
  Columns,
};

namespace detail {
struct ObserverSlot;
struct ObserverList;
}  // namespace detail

// One observation of a component: it lasts while this object does (or until reset), so whoever
// observes holds it beside what the observer touches. It may outlive the component; it then holds
// nothing. Move-only; used on the UI thread, as components are.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
  // Ends the observation now: the observer is not called again, not even by a notification that
  // is running.
  void reset();
  bool connected() const;

 private:
  friend class Component;
  Connection(std::weak_ptr<detail::ObserverList> list, std::shared_ptr<detail::ObserverSlot> slot);
  std::weak_ptr<detail::ObserverList> list_;
  std::shared_ptr<detail::ObserverSlot> slot_;
};

class Component {
 public:
  using Observer = std::function<void(Component&, Prop)>;

  explicit Component(std::string name);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& name() const { return name_; }
  // fn runs after every property change until the returned connection ends.
  [[nodiscard]] Connection observe(Observer fn);

 protected:
  void changed(Prop p);

 private:
  std::string name_;
  std::shared_ptr<detail::ObserverList> observers_;  // shared with the connections, weakly
};

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  bool isDefault = true;  // the system's colour for the role
  static Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, false}; }
  static Color system() { return {}; }
  bool operator==(const Color&) const = default;
};

class Control : public Component {
 public:
  using Component::Component;

  bool enabled() const { return enabled_; }
  void setEnabled(bool v);
  bool visible() const { return visible_; }
  void setVisible(bool v);
  const std::string& caption() const { return caption_; }
  void setCaption(const std::string& v);
  const Rect& bounds() const { return bounds_; }
  void setBounds(Rect r);
  const std::string& hint() const { return hint_; }
  void setHint(const std::string& v);
  // Keyboard focus request (SetFocus); focusCount counts requests for tests.
  void setFocus();
  int focusCount() const { return focusCount_; }

 private:
  bool enabled_ = true;
  bool visible_ = true;
  std::string caption_;
  Rect bounds_;
  std::string hint_;
  int focusCount_ = 0;
};

}  // namespace vesk::ui
