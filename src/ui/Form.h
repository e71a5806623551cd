#pragma once
// Windows, timers, the tray icon and web panels.
#include <functional>
#include <string>

#include "ui/Component.h"
#include "ui/Controls.h"
#include "ui/MessageLoop.h"

namespace vesk::ui {

enum class WindowState { Normal, Minimized };

class Form : public Control {
 public:
  using Control::Control;
  ~Form() override;

  // Client area, fixed border etc. are skin matters; the size is kept for the skin.
  int clientWidth = 0, clientHeight = 0;
  std::string fontName;
  int fontHeight = 0;  // pixels
  Color color = Color::system();

  WindowState windowState() const { return state_; }
  void setWindowState(WindowState s);

  // Show/hide: fires onShow when the window becomes visible.
  void show();
  void hide();
  bool showing() const { return visible(); }
  // Close box or Close(): runs onClose, then hides. Tests and skins call it for a user's close.
  void close();
  bool closed() const { return closed_; }
  // SetForegroundWindow; counted for tests, mirrored by skins.
  void bringToFront();
  int foregroundCount() const { return foregroundCount_; }
  // User presses Enter: the enabled default button is clicked.
  void pressEnter();
  void addDefaultButton(Button* b) { defaultButton_ = b; }

  Handler onShow;
  Handler onClose;

 private:
  WindowState state_ = WindowState::Normal;
  bool closed_ = false;
  int foregroundCount_ = 0;
  Button* defaultButton_ = nullptr;
};

// TTimer: runs onTimer every interval while enabled.
class Timer : public Component {
 public:
  Timer(std::string name, MessageLoop& loop, int intervalMs = 1000, bool enabled = true);
  ~Timer() override;
  bool enabled() const { return enabled_; }
  void setEnabled(bool v);
  int interval() const { return interval_; }
  void setInterval(int ms);
  Handler onTimer;

 private:
  void arm();
  MessageLoop& loop_;
  int interval_;
  bool enabled_;
  TimerId id_ = 0;
};

enum class BalloonIcon { None, Info, Warning, Error };

struct Balloon {
  std::string title;
  std::string text;
  BalloonIcon icon = BalloonIcon::Info;
  int timeoutMs = 0;
};

class TrayIcon : public Component {
 public:
  using Component::Component;
  bool visible() const { return visible_; }
  void setVisible(bool v);
  const std::string& hint() const { return hint_; }
  void setHint(const std::string& h);
  PopupMenu* popupMenu = nullptr;
  // False when the desktop has no notification area (the skin tells).
  bool available = true;
  Handler onClick;
  void click();
  void showBalloon(Balloon b);
  const std::vector<Balloon>& balloons() const { return balloons_; }  // every balloon shown

 private:
  bool visible_ = false;
  std::string hint_;
  std::vector<Balloon> balloons_;
};

// An embedded browser panel. The skin renders it; the model keeps what was asked.
class WebPanel : public Control {
 public:
  using Control::Control;
  struct Settings {
    bool scrollBars = false;
    bool flatScrollBars = false;
    bool contextMenu = false;
    bool border3D = false;
  } settings;
  // Writes html as the whole document (after navigating to about:blank).
  void showHtml(const std::string& html);
  void navigate(const std::string& url);
  const std::string& url() const { return url_; }
  const std::string& html() const { return html_; }
  // The user followed a link of the page (an absolute address). Skins whose view cannot
  // navigate by itself report it here; the window decides what opens it.
  std::function<void(const std::string& url)> onLinkClick;
  void clickLink(const std::string& url);

 private:
  std::string url_;
  std::string html_;
};

}  // namespace vesk::ui
