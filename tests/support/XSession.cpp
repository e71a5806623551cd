/*
 * Runs a throwaway X desktop for GUI tests and lets them inspect and drive it. Child forks a
 * program into its own process group, with its output in a log, and later stops the whole group.
 * XSession uses Child to start Xvfb, reads the display number from a pipe and connects with xcb.
 * It then starts openbox and trayer, waiting until each has announced itself on the root window.
 * The query methods read properties, attributes and pixels over that one connection and cache
 * atoms; input goes through xdotool run as a Child.
 */
#include "support/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

extern char** environ;

namespace vesk::test {

namespace {

using Clock = std::chrono::steady_clock;

// Checks each PATH entry for an executable file of that name; an unset PATH falls back to
// /usr/bin:/bin.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// readFile gives an empty string for an empty or missing log, so error messages never end in
// nothing.
std::string logOf(const std::string& file) {
  std::string text = readFile(file);
  return text.empty() ? "(no output)" : text;
}

// Frees an xcb reply at scope exit, since xcb replies are malloc'd and belong to the caller. A
// null reply, from a failed request, tests false.
template <class Reply>
struct Freed {
  Reply* r;
  ~Freed() { std::free(r); }
  Reply* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

}  // namespace

// Polls every 20 ms in real time. done is checked before the deadline, so a timeout of 0 still
// checks it once.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(20000);
  }
}

// ---- Child ----

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& logFile, int fd3) {
  // Everything the child needs is prepared before the fork: in between fork and exec it only
  // makes async-signal-safe calls.
  std::vector<std::string> envStrings;
  // Inherited variables are kept unless env names them. A name given with an empty value is then
  // left out, which removes it from the child's environment.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execvpe wants non-const char*, so the arguments are copied into strings this frame owns.
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  // Both descriptors are close-on-exec; the child keeps only the dup2 copies on 0, 1 and 2, which
  // lose that flag.
  int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    throw std::runtime_error("cannot open " + logFile);
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test process that dies takes its desktop along
    // If the parent died before prctl took effect, no death signal would come, so the child quits
    // instead.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask is inherited across fork and exec, so it is cleared here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    // A descriptor already numbered 3 only needs its close-on-exec flag cleared, since dup2 onto
    // itself would leave the flag set.
    if (fd3 == 3)
      ::fcntl(3, F_SETFD, 0);
    else if (fd3 >= 0)
      ::dup2(fd3, 3);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // errno is saved before the closes can overwrite it.
  int forkErrno = errno;
  ::close(logFd);
  ::close(nullFd);
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(forkErrno));
  ::setpgid(pid_, pid_);  // also here: the group exists before anyone signals it
}

Child::~Child() {
  stop();
}

// Does not block: if the child has ended, reaps it and records its exit code, or -1 when a signal
// ended it.
bool Child::running() {
  if (reaped_) return false;
  int ws = 0;
  pid_t r = ::waitpid(pid_, &ws, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  return !reaped_;
}

int Child::stop(int graceMs) {
  // An already reaped child is not signalled again; its recorded status is returned.
  if (reaped_ || pid_ <= 0) return status_;
  ::kill(-pid_, SIGTERM);
  // The leader is left a zombie (WNOWAIT) until the rest of its group is gone, so the group id
  // cannot be reused meanwhile.
  auto leaderEnded = [this] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  };
  (void)waitUntil(leaderEnded, graceMs);  // SIGKILL follows either way: helpers of the leader too
  ::kill(-pid_, SIGKILL);
  // Blocks until the leader is gone, which the SIGKILL ensures; an end by signal gives status -1.
  const int ws = reapChild(pid_);
  reaped_ = true;
  status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return status_;
}

// ---- XSession ----

XSession::XSession() {
  if (!onPath("Xvfb")) throw Unavailable("Xvfb is not installed (scripts/setup.sh installs xvfb)");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw Unavailable("no pipe for Xvfb");
  try {
    // -displayfd: Xvfb takes the first free display number and writes it to descriptor 3.
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                             "1280x800x24", "-nolisten", "tcp"},
                                    std::map<std::string, std::string>{}, dir_.file("xvfb.log"), p[1]);
  } catch (const std::exception& e) {
    ::close(p[0]);
    ::close(p[1]);
    throw Unavailable(e.what());
  }
  ::close(p[1]);
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(15);
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd pf{p[0], POLLIN, 0};
    // Polls in 100 ms steps so the 15 s deadline is checked even while Xvfb stays silent.
    if (::poll(&pf, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    // The parent's write end was closed above, so n is 0 once Xvfb exits or closes its end without
    // a full line.
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  if (number.find('\n') == std::string::npos)
    throw Unavailable("Xvfb did not start: " + logOf(dir_.file("xvfb.log")));
  // For example, "1\n" read from the pipe gives the display ":1".
  display_ = ":" + number.substr(0, number.find('\n'));

  int screenNumber = 0;
  conn_ = xcb_connect(display_.c_str(), &screenNumber);
  if (xcb_connection_has_error(conn_)) throw Unavailable("cannot connect to Xvfb on " + display_);
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // xcb_connect reports the screen named by the display string; the iterator is stepped to that
  // screen to find its root.
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  root_ = it.data->root;

  if (!onPath("openbox") || !onPath("trayer") || !onPath("xdotool"))
    throw std::runtime_error("openbox, trayer and xdotool are needed (scripts/setup.sh installs them)");
  wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, env(),
                                dir_.file("openbox.log"));
  // An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, so its presence means
  // openbox is managing windows.
  if (!waitUntil([this] { return !cardinals(root_, "_NET_SUPPORTING_WM_CHECK", "WINDOW").empty(); }, 15000))
    throw std::runtime_error("openbox did not start: " + logOf(dir_.file("openbox.log")));
  tray_ = std::make_unique<Child>(
      std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "64", "--heighttype", "pixel", "--height", "26", "--SetDockType",
                               "true"},
      env(), dir_.file("trayer.log"));
  // The tray is ready once this selection has an owner; screen 0 gives _NET_SYSTEM_TRAY_S0.
  const std::uint32_t selection = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
  auto trayOwned = [this, selection] {
    Freed<xcb_get_selection_owner_reply_t> r{
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr)};
    return r && r->owner != XCB_NONE;
  };
  if (!waitUntil(trayOwned, 15000))
    throw std::runtime_error("trayer did not start: " + logOf(dir_.file("trayer.log")));
}

XSession::~XSession() {
  // The desktop clients are stopped before the connection closes, and Xvfb, their server, goes
  // last.
  tray_.reset();
  wm_.reset();
  if (conn_) xcb_disconnect(conn_);
  xvfb_.reset();
}

std::map<std::string, std::string> XSession::env() const {
  // The empty values make Child drop these variables, so the programs started here see no Wayland
  // display or session bus address.
  return {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}};
}

std::uint32_t XSession::atom(const std::string& name) {
  // Each atom is interned once and cached, a failed lookup too, as XCB_ATOM_NONE; only_if_exists 0
  // creates a missing atom.
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Freed<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)};
  std::uint32_t a = r ? r->atom : std::uint32_t{XCB_ATOM_NONE};
  atoms_[name] = a;
  return a;
}

std::vector<std::uint32_t> XSession::cardinals(std::uint32_t w, const std::string& property,
                                               const std::string& type) {
  Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, w, atom(property), atom(type), 0, 4096), nullptr)};
  std::vector<std::uint32_t> out;
  // The length is in 32-bit units, so at most 4096 values are read. A missing property, or one
  // whose type does not match, gives no values.
  if (!r || r->format != 32) return out;
  auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.r));
  out.assign(v, v + xcb_get_property_value_length(r.r) / 4);
  return out;
}

std::string XSession::text(std::uint32_t w, const std::string& property) {
  Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr)};
  // Accepts any type but only 8-bit data, up to 4096 bytes (1024 units of 32 bits).
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.r)),
                     static_cast<size_t>(xcb_get_property_value_length(r.r)));
}

// Walks the whole tree depth first, descending below matched windows as well.
void XSession::collect(std::uint32_t parent, std::uint32_t pid, std::vector<XWindow>& out) {
  Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr)};
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.r);
  const int count = xcb_query_tree_children_length(tree.r);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t w = children[i];
    if (cardinals(w, "_NET_WM_PID", "CARDINAL") == std::vector<std::uint32_t>{pid}) {
      XWindow x;
      x.id = w;
      x.name = text(w, "_NET_WM_NAME");
      // _NET_WM_NAME is preferred; WM_NAME is the fallback when it is empty or missing.
      if (x.name.empty()) x.name = text(w, "WM_NAME");
      Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr)};
      if (g) x.width = g->width, x.height = g->height;
      x.viewable = viewable(w);
      out.push_back(x);
    }
    collect(w, pid, out);
  }
}

std::vector<XWindow> XSession::windowsOf(pid_t pid) {
  std::vector<XWindow> out;
  collect(root_, static_cast<std::uint32_t>(pid), out);
  return out;
}

bool XSession::viewable(std::uint32_t w) {
  Freed<xcb_get_window_attributes_reply_t> a{
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr)};
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

int XSession::wmState(std::uint32_t w) {
  auto v = cardinals(w, "WM_STATE", "WM_STATE");
  // 0 when the window has no WM_STATE; otherwise the first value, the state itself.
  return v.empty() ? 0 : static_cast<int>(v[0]);
}

bool XSession::netWmHidden(std::uint32_t w) {
  for (std::uint32_t a : cardinals(w, "_NET_WM_STATE", "ATOM"))
    if (a == atom("_NET_WM_STATE_HIDDEN")) return true;
  return false;
}

std::uint32_t XSession::activeWindow() {
  auto v = cardinals(root_, "_NET_ACTIVE_WINDOW", "WINDOW");
  return v.empty() ? 0 : v[0];
}

std::uint32_t XSession::topWindow() {
  // The stacking list runs bottom to top, so walking it backwards finds the highest window that is
  // not a dock, which skips trayer's panel; 0 if there is none.
  auto stack = cardinals(root_, "_NET_CLIENT_LIST_STACKING", "WINDOW");
  const std::uint32_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto types = cardinals(*it, "_NET_WM_WINDOW_TYPE", "ATOM");
    if (std::find(types.begin(), types.end(), dock) == types.end()) return *it;
  }
  return 0;
}

bool XSession::hasIcon(std::uint32_t w) {
  // For example, a 16 × 16 icon needs at least 2 + 256 values.
  auto icon = cardinals(w, "_NET_WM_ICON", "CARDINAL");
  // width, height, then width × height pixels
  return icon.size() > 2 && icon[0] > 0 && icon[1] > 0 && icon.size() >= 2 + icon[0] * icon[1];
}

int XSession::distinctColours(std::uint32_t w, int cap) {
  Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr)};
  if (!g) return 0;
  Freed<xcb_get_image_reply_t> img{xcb_get_image_reply(
      conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, g->width, g->height, ~0u), nullptr)};
  // Only 24-bit windows are counted; each pixel is read as 32 bits and its top byte is masked off.
  if (!img || img->depth != 24) return 0;
  const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img.r));
  const int n = xcb_get_image_data_length(img.r) / 4;
  std::unordered_set<std::uint32_t> seen;
  // Stops once cap distinct colours have been seen, so the result is at most cap; with cap 3, a
  // window of many colours gives 3.
  for (int i = 0; i < n && static_cast<int>(seen.size()) < cap; ++i) seen.insert(px[i] & 0xffffffu);
  return static_cast<int>(seen.size());
}

void XSession::minimise(std::uint32_t w) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom("WM_CHANGE_STATE");
  ev.data.data32[0] = 3;  // IconicState
  // Sent to the root with the substructure masks so that the window manager, which selects them
  // there, receives it; the flush is needed because xcb buffers requests.
  xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(conn_);
}

void XSession::runXdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tool(argv, env(), dir_.file("xdotool.log"));
  // A tool still running after 10 s throws at once and is then stopped by Child's destructor. One
  // that ended throws unless its exit code is 0. Each run truncates xdotool.log.
  if (!waitUntil([&] { return !tool.running(); }, 10000) || tool.stop() != 0)
    throw std::runtime_error("xdotool " + args[0] + " failed: " + logOf(dir_.file("xdotool.log")));
}

void XSession::click(std::uint32_t w, int button) {
  Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr)};
  if (!g) throw std::runtime_error("no window to click");
  // --window makes the coordinates relative to w, so a 200 × 100 window is clicked at 100, 50.
  runXdotool({"mousemove", "--window", std::to_string(w), std::to_string(g->width / 2),
              std::to_string(g->height / 2), "click", std::to_string(button)});
}

void XSession::keys(const std::vector<std::string>& keys) {
  // Each entry becomes one argument of a single xdotool key run, in order.
  std::vector<std::string> args{"key"};
  args.insert(args.end(), keys.begin(), keys.end());
  runXdotool(args);
}

}  // namespace vesk::test
