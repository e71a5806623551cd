#pragma once
// What the windows share: the application object, the platform services, the program-wide values
// and the windows themselves.
#include <functional>
#include <memory>
#include <string>

#include "common/AppState.h"
#include "net/RouteJournal.h"
#include "platform/Platform.h"
#include "ui/Services.h"

namespace vesk::app {

class TFrmLogin;
class TFrmUpdate;
class TFrmMain;

// A skin binds each window to real widgets when it is created.
class Skin {
 public:
  virtual ~Skin() = default;
  virtual void loginCreated(TFrmLogin&) {}
  virtual void updateCreated(TFrmUpdate&) {}
  virtual void mainCreated(TFrmMain&) {}
};

// Replaceable steps, for tests and front ends. Empty: the program's own.
struct AppHooks {
  std::function<bool(const std::string& user, const std::string& password, std::string& answer)> chkUser;
  std::function<void()> repairRasServices;
};

struct AppContext {
  AppContext(ui::Application& a, platform::Platform& p, common::AppState& s);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ui::Application& app;
  platform::Platform& platform;
  common::AppState& state;
  AppHooks hooks;
  Skin* skin = nullptr;

  std::unique_ptr<platform::NamedMutexHandle> InstanceMutex;
  // What the connection leaves in the system, for the next start should this run be killed.
  // Opened at start (Program::start), after the journal of a killed run was replayed.
  net::RouteJournal routeJournal;
  TFrmLogin* FrmLogin = nullptr;
  TFrmUpdate* FrmUpdate = nullptr;
  TFrmMain* FrmMain = nullptr;
  // Owners: windows live until the context ends (the end of the process).
  std::unique_ptr<TFrmLogin> loginOwner;
  std::unique_ptr<TFrmUpdate> updateOwner;
  std::unique_ptr<TFrmMain> mainOwner;

  ui::MessageLoop& loop() { return app.loop(); }
  // The working directory (state.tempDir), prepared once before any working file is used: the
  // user's own directory inside the temporary directory, cleared of what interrupted writes left.
  // False when it cannot be used: the user has been told, and the application ends.
  bool prepareWorkDir();
  // Names resolved against the working directory, as the shell does ("DIZAVU.vbs", "verudov.old").
  std::string inWorkingDir(const std::string& name) const;
};

inline constexpr const char* kInstanceMutexName = "zoradad";
// The program file: "verudov.exe" on Windows.
inline constexpr const char* kProgramFileName = "verudov";

}  // namespace vesk::app
