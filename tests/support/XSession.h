#pragma once
// A private X desktop for the desktop tests: Xvfb on a display number it picks itself, openbox as
// the window manager and trayer as the notification area. Everything it starts is stopped and
// reaped when the object goes, also when a test fails; a test process that dies takes them along
// (parent-death signal).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

struct xcb_connection_t;

namespace vesk::test {

// A program started in the background in a process group of its own, stdout and stderr into
// `logFile`, with this process's environment changed by `env` (an empty value removes the
// variable). `fd3`, when given, becomes its descriptor 3. The destructor stops it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& logFile, int fd3 = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // False once the program has ended (it is reaped then).
  bool running();
  // SIGTERM to the whole group, up to graceMs for it to end, then SIGKILL; always reaped.
  // Returns the exit status, -1 when it did not exit normally.
  int stop(int graceMs = 5000);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// A top-level window of a client, as the X server sees it.
struct XWindow {
  std::uint32_t id = 0;
  std::string name;  // _NET_WM_NAME, else WM_NAME
  int width = 0, height = 0;
  bool viewable = false;  // mapped, and every ancestor too
};

class XSession {
 public:
  // Xvfb could not start (not installed, or it failed): the desktop tests skip.
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Throws Unavailable when Xvfb cannot start; std::runtime_error when the window manager or the
  // notification area does not come up (they are installed with Xvfb by scripts/setup.sh).
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const { return display_; }
  // DISPLAY of this session; no Wayland, no session bus (a tray icon must dock here, not on the
  // desktop the tests run from).
  std::map<std::string, std::string> env() const;

  // Queries.
  std::vector<XWindow> windowsOf(pid_t pid);  // windows with _NET_WM_PID == pid
  bool viewable(std::uint32_t w);
  int wmState(std::uint32_t w);  // ICCCM WM_STATE: 0 withdrawn (or none), 1 normal, 3 iconic
  bool netWmHidden(std::uint32_t w);
  std::uint32_t activeWindow();
  // The highest window of the window manager's stacking list that is not a dock.
  std::uint32_t topWindow();
  bool hasIcon(std::uint32_t w);
  // Distinct colours in the window's picture (0 when it cannot be grabbed), counted up to `cap`.
  int distinctColours(std::uint32_t w, int cap = 64);

  // Actions, as a user's desktop delivers them.
  void minimise(std::uint32_t w);           // WM_CHANGE_STATE to iconic: the title bar's minimise button
  void click(std::uint32_t w, int button);  // real pointer click in the window's centre (xdotool)
  void keys(const std::vector<std::string>& keys);  // real key presses to the focused window

 private:
  std::uint32_t atom(const std::string& name);
  std::vector<std::uint32_t> cardinals(std::uint32_t w, const std::string& property, const std::string& type);
  std::string text(std::uint32_t w, const std::string& property);
  void runXdotool(const std::vector<std::string>& args);
  void collect(std::uint32_t parent, std::uint32_t pid, std::vector<XWindow>& out);

  TempDir dir_;
  std::string display_;
  std::unique_ptr<Child> xvfb_, wm_, tray_;
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  std::map<std::string, std::uint32_t> atoms_;
};

// Polls `done` every 20 ms until it holds or `timeoutMs` passes; true when it held. For waits on
// other processes (the X server, the window manager, the program under test).
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace vesk::test
