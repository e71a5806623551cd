#include "app/Program.h"

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "app/LoginExchange.h"
#include "common/DebugLog.h"
#include "common/Repair.h"
#include "common/WorkFiles.h"
#include "net/JournalReplay.h"

namespace vesk::app {

namespace {

class SystemRepair : public RepairService {
 public:
  explicit SystemRepair(AppContext& ctx) : ctx_(ctx) {}
  void repairRasServices() override { common::RepairRasServices(ctx_.platform, ctx_.loop()); }

 private:
  AppContext& ctx_;
};

// A run that was killed may have left routes and its OpenVPN client behind (its journal says
// what): they go before anything uses the network and before the login window is ready.
// Nothing here stops the start; what fails is in the debug log.
void recoverStrandedLink(AppContext& ctx) {
  if (!ctx.routeJournal.open(ctx.platform)) return;
  const net::ReplayReport report = net::ReplayRouteJournal(ctx.platform, ctx.loop(), ctx.routeJournal.path());
  for (const auto& note : report.notes) common::debugLog(note);
}

}  // namespace

AppContext::AppContext(ui::Application& a, platform::Platform& p, common::AppState& s)
    : app(a),
      platform(p),
      state(s),
      loginClient(std::make_unique<ServiceLoginClient>(*this)),
      repairService(std::make_unique<SystemRepair>(*this)) {}

AppContext::~AppContext() {
  // Windows go before the mutex handle and the loop they reference.
  mainOwner.reset();
  updateOwner.reset();
  loginOwner.reset();
}

bool AppContext::prepareWorkDir() {
  if (!state.tempDir.empty()) return true;
  platform::PrivateDir dir = platform.files->preparePrivateDir(platform.env->tempDir(), common::kWorkDirBase);
  if (!dir.ok()) {
    app.message(common::workDirRefusal(dir));
    app.terminate();
    return false;
  }
  state.tempDir = dir.path;
  // A leftover that cannot be removed stays inside the owner-only directory, where only this
  // user can read it; the next start tries again.
  (void)common::removeLeftoverTemporaries(dir.path);
  return true;
}

std::string AppContext::inWorkingDir(const std::string& name) const {
  return platform::joinPath(platform.env->workingDir(), name);
}

Program::~Program() {
  *alive_ = false;
  signalWatch_.reset();
}

StartResult Program::start() {
  auto res = ctx_.platform.kernel->createNamedMutex(kInstanceMutexName);
  if (res.alreadyExisted) return StartResult::AlreadyRunning;  // silently, no window
  ctx_.InstanceMutex = std::move(res.handle);
  recoverStrandedLink(ctx_);
  if (ctx_.platform.endRequests && !signalWatch_)
    signalWatch_ = ctx_.platform.endRequests->watch(ctx_.loop(), [this, alive = alive_](int) {
      if (*alive) endRequested();
    });

  ctx_.app.title = common::kAppTitle;
  ctx_.loginOwner = std::make_unique<TFrmLogin>(ctx_);
  ctx_.FrmLogin = ctx_.loginOwner.get();
  if (ctx_.skin) ctx_.skin->loginCreated(*ctx_.FrmLogin);
  ctx_.FrmLogin->FormCreate();
  if (!ctx_.app.terminated()) ctx_.FrmLogin->form.show();
  return StartResult::Ran;
}

void Program::endRequested() {
  if (ctx_.app.terminated()) return;
  if (ctx_.FrmMain)
    ctx_.FrmMain->form.close();  // hidden in the tray or not
  else if (ctx_.FrmLogin)
    ctx_.FrmLogin->form.close();
  else
    ctx_.app.terminate();
}

void Program::runToEnd() {
  if (!ctx_.app.terminated()) ctx_.loop().run();
  ctx_.app.runExitProcs();
}

int Program::run() {
  if (start() != StartResult::Ran) return 0;
  runToEnd();
  return 0;
}

}  // namespace vesk::app
