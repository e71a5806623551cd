#pragma once
// What the windows share: the application object, the platform services, the program-wide values
// and the windows themselves.
#include <memory>
#include <string>

#include "common/AppState.h"
#include "net/RouteJournal.h"
#include "platform/Platform.h"
#include "ui/BackgroundTask.h"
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

// One login check, made on the UI thread by LoginClient::begin, which takes everything the check
// needs there. Its exchange is the work of a background task; its verdict comes back on the UI
// thread once the exchange has returned.
class LoginAttempt {
 public:
  virtual ~LoginAttempt() = default;
  // Worker thread. May block; returns soon after the run is cancelled (worker.onCancel).
  virtual void exchange(ui::BackgroundTask::Worker& worker) = 0;
  // UI thread, after exchange: true for an accepted login; answer := the text the window shows
  // (and parses, when accepted).
  virtual bool verdict(std::string& answer) = 0;
};

// Checks a user with the service. The program's own is ServiceLoginClient (LoginExchange.h).
class LoginClient {
 public:
  virtual ~LoginClient() = default;
  // UI thread. Null when there is nothing to try (no login server configured): the login fails.
  virtual std::unique_ptr<LoginAttempt> begin(const std::string& user, const std::string& password) = 0;
};

// Puts right, at start, the system settings the dial-up link modes need. The program's own is
// SystemRepair (common/Repair.h over the platform's registry and service control).
class RepairService {
 public:
  virtual ~RepairService() = default;
  virtual void repairRasServices() = 0;
};

struct AppContext {
  AppContext(ui::Application& a, platform::Platform& p, common::AppState& s);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ui::Application& app;
  platform::Platform& platform;
  common::AppState& state;
  Skin* skin = nullptr;
  // The program's own from the start; a test (or a front end) may put others in their place
  // before the windows use them.
  std::unique_ptr<LoginClient> loginClient;
  std::unique_ptr<RepairService> repairService;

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
