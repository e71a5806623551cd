#pragma once
// verudov's scripted start, for demos and screenshots: logs in once the login window is ready,
// connects to a server of the list, and pictures the window asked for, then ends the program.
// Every step is bounded: a run that does not get there ends with a failure.
#include <QElapsedTimer>
#include <QObject>
#include <string>

#include "app/AppContext.h"
#include "app/ConnectChoice.h"
#include "app/Program.h"
#include "qt/QtSkin.h"

class QTimer;

namespace vesk::qt {

struct ScriptOptions {
  std::string user, password;  // log in with these once the login window is ready
  // A server of the list: selected, its link mode chosen, connect pressed (after the login).
  std::string connect;
  const app::LinkModeButton* linkMode = nullptr;  // null: the one the window preselects
  // A picture (PNG) of the login window once it is ready; with a user, of the main window once
  // its latency probe is done; with a server to connect to, once the link is up and the first
  // rate is shown. The program ends after it (a live link is taken down first).
  std::string screenshot;
  int limitMs = 180000;  // from the start to the picture
  bool any() const { return !user.empty() || !screenshot.empty(); }
};

class ScriptedRun : public QObject {
 public:
  ScriptedRun(app::AppContext& ctx, app::Program& program, QtSkin& skin, ScriptOptions options);
  // False once a step failed (it has been said on stderr).
  bool ok() const { return ok_; }

 private:
  void step();
  bool loggedIn();
  bool connected();
  void takePicture();
  // Says what failed and ends the program the user's way (a link or an attempt goes first).
  void fail(const std::string& what);
  void finish();

  app::AppContext& ctx_;
  app::Program& program_;
  QtSkin& skin_;
  ScriptOptions options_;
  QTimer* poll_ = nullptr;
  QElapsedTimer clock_;
  qint64 settledAt_ = -1;  // when the web panels have had their moment (clock_'s time)
  bool ok_ = true;
  bool loginClicked_ = false, loginReturned_ = false;
  bool connectClicked_ = false, connectReturned_ = false;
  bool done_ = false;
};

}  // namespace vesk::qt
