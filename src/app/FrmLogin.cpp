#include "app/FrmLogin.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "app/LoginExchange.h"
#include "app/WebPages.h"
#include "common/Config.h"
#include "common/ProfileFile.h"
#include "common/Settings.h"
#include "common/StoredForm.h"
#include "common/WorkFiles.h"

namespace fs = std::filesystem;

namespace vesk::app {

namespace {
constexpr const char* kRegisterPath = "/member.php?mod=register";
constexpr const char* kLostPasswordPath = "/member.php?mod=logging&action=login&viewlostpw=1";
}  // namespace

TFrmLogin::TFrmLogin(AppContext& ctx)
    : Timer1("Timer1", ctx.loop(), 1000, true), ctx_(ctx), loginTask_(ctx.loop()) {
  form.clientWidth = 308;
  form.clientHeight = 160;
  form.fontName = "宋体";
  form.fontHeight = 12;
  form.setVisible(false);
  Label1.setCaption("帐　　号");
  Label1.setBounds({40, 22, 50, 12});
  EditUserName.setBounds({96, 18, 170, 20});
  Label2.setCaption("登录密码");
  Label2.setBounds({40, 52, 50, 12});
  EditPassword.setBounds({96, 48, 170, 20});
  EditPassword.passwordChar = '*';
  CheckBox1.setCaption("记住密码");
  CheckBox1.setBounds({96, 78, 80, 17});
  L_ZcHy.setCaption("免费注册");
  L_ZcHy.setBounds({186, 80, 48, 12});
  L_Mfcs.setCaption("忘记密码");
  L_Mfcs.setBounds({240, 80, 48, 12});
  BtLogin.setCaption("登　　录");
  BtLogin.setBounds({112, 104, 84, 25});
  BtLogin.isDefault = true;
  BtLogin.setEnabled(false);
  StatusBar1.setBounds({0, 141, 308, 19});
  form.addDefaultButton(&BtLogin);

  Timer1.onTimer = [this] { Timer1Timer(); };
  BtLogin.onClick = [this] { BtLoginClick(); };
  CheckBox1.onClick = [this] { CheckBox1Click(); };
  L_ZcHy.onClick = [this] { L_ZcHyClick(); };
  L_Mfcs.onClick = [this] { L_MfcsClick(); };
  form.onShow = [this] { FormShow(); };
  form.onClose = [this] { FormClose(); };
}

TFrmLogin::~TFrmLogin() = default;

void TFrmLogin::FormCreate() {
  form.setCaption(ctx_.app.title);
  // The update window writes its working files there too.
  if (!ctx_.prepareWorkDir()) return;
  // The update window runs its check from its own timer while this window waits for it.
  ctx_.updateOwner = std::make_unique<TFrmUpdate>(ctx_);
  ctx_.FrmUpdate = ctx_.updateOwner.get();
  if (ctx_.skin) ctx_.skin->updateCreated(*ctx_.FrmUpdate);
  ctx_.FrmUpdate->FormCreate();
  StatusBar1.setText(kStatusCheckingUpdate);
}

void TFrmLogin::FormShow() {
  form.bringToFront();
}

void TFrmLogin::Timer1Timer() {
  if (ctx_.state.UpdateRunning) return;
  Timer1.setEnabled(false);
  init();
}

void TFrmLogin::init() {
  auto& st = ctx_.state;
  auto& env = *ctx_.platform.env;
  auto& cp = *ctx_.platform.codePage;
  form.bringToFront();
  if (!ctx_.prepareWorkDir()) return;  // prepared at creation already; here for a direct call

  st.programDir = env.programDir();
  st.UserInfoPath = platform::joinPath(st.tempDir, "veskuif.dat");
  st.ServerStorePath = platform::joinPath(st.tempDir, "vesksv");
  st.ConfigPath = platform::joinPath(st.tempDir, "veskcfg");
  st.RoutePath = platform::joinPath(st.tempDir, "veskrt");

  if (std::string error; !prepareWorkingCopies(error)) {
    ctx_.app.message(std::string(kMsgWorkFileFailed) + error + "\r\n程序无法启动！");
    ctx_.app.terminate();
    return;
  }

  {
    common::ProfileFile ini(st.ConfigPath, cp);
    common::Config cfg(ini);
    st.WebUrl = cfg.webUrl();
    st.GonggaoUrl = cfg.gonggaoUrl();
    st.GuanggaoUrl = cfg.guanggaoUrl();
  }

  common::LoadUserSettings(st, cp);
  if (st.SaveInfo) {
    EditUserName.setText(st.LoginUser);
    EditPassword.setText(st.LoginPassword);
    CheckBox1.setChecked(true);
  }

  // An outside script; its absence (or, here, its not being executable) is not reported.
  ctx_.platform.processes->shellExecute({"open", "DIZAVU.vbs", "", "", platform::ShowCommand::Hide});

  ctx_.repairService->repairRasServices();

  StatusBar1.setText(kStatusReady);
  BtLogin.setEnabled(true);
  initDone_ = true;

  // A self-update leaves the replaced program file behind; it can go once the old process has
  // ended. Bounded: a file that cannot be deleted must not keep the window frozen.
  std::string old = st.programDir + "verudov.old";
  std::error_code ec;
  int waited = 0;
  while (fs::exists(old, ec) && waited < oldFileWaitLimitMs) {
    ctx_.loop().sleep(200);
    waited += 200;
    fs::remove(old, ec);
  }
}

// The decoded working copies of the configuration and the route file, and no server list of an
// earlier run. A copy that fails is an error: the program must not go on with whatever file an
// earlier run left under the name. Only a missing route.dat is allowed (the route plan then has
// no working copy).
bool TFrmLogin::prepareWorkingCopies(std::string& error) {
  auto& st = ctx_.state;
  auto copy = [&](const std::string& from, const std::string& to, bool optional) {
    std::error_code ec;
    if (optional && !fs::exists(from, ec) && !ec) {
      fs::remove(to, ec);
      if (ec) error = to + ": " + ec.message();
      return !ec;
    }
    if (!common::copyReplacing(from, to, {}, &error)) return false;
    error.clear();
    common::DecodeConfigFile(to, st.tempDir, &error);
    return error.empty();
  };
  if (!copy(st.programDir + "verudov.cfg", st.ConfigPath, false)) return false;
  if (!copy(st.programDir + "route.dat", st.RoutePath, true)) return false;
  std::error_code ec;
  fs::remove(st.ServerStorePath, ec);
  if (ec) error = st.ServerStorePath + ": " + ec.message();
  return !ec;
}

void TFrmLogin::CheckBox1Click() {
  ctx_.state.SaveInfo = CheckBox1.checked();
}

void TFrmLogin::L_ZcHyClick() {
  openWebPage(ctx_, ctx_.state.WebUrl + kRegisterPath);
}

void TFrmLogin::L_MfcsClick() {
  openWebPage(ctx_, ctx_.state.WebUrl + kLostPasswordPath);
}

bool TFrmLogin::ChkUser(const std::string& user, const std::string& password, std::string& answer) {
  return chkUserPumping(user, password, answer).value_or(false);
}

std::optional<bool> TFrmLogin::chkUserPumping(const std::string& user, const std::string& password,
                                              std::string& answer) {
  // Begun here, on the UI thread (the configuration is read now); the exchange runs on the login
  // task and says it is done by a post, which runs only while this call still waits for it (a
  // cancelled run drops it).
  std::shared_ptr<LoginAttempt> attempt = ctx_.loginClient->begin(user, password);
  if (!attempt) return false;  // nothing to try: the answer stays as it was
  bool done = false;
  loginTask_.start([attempt, &done](ui::BackgroundTask::Worker& worker) {
    attempt->exchange(worker);
    worker.post([&done] { done = true; });
  });

  // The window stays alive meanwhile: paints, timers, and a close that ends the wait.
  ui::MessageLoop& loop = ctx_.loop();
  while (!done && !ctx_.app.terminated() && !loop.quitting()) loop.waitMessages(100);
  if (!done) loginTask_.cancel();
  loginTask_.join();
  if (!done) return std::nullopt;
  return attempt->verdict(answer);
}

void TFrmLogin::BtLoginClick() {
  auto& st = ctx_.state;
  auto& cp = *ctx_.platform.codePage;
  if (EditUserName.text().empty()) {
    ctx_.app.message(kMsgEnterUser);
    EditUserName.setFocus();
    return;
  }
  if (EditPassword.text().empty()) {
    ctx_.app.message(kMsgEnterPassword);
    EditPassword.setFocus();
    return;
  }
  BtLogin.setEnabled(false);
  std::string answer;
  StatusBar1.setText(kStatusLoggingIn);
  ctx_.app.processMessages();

  // Taken once: the window stays alive during the exchange, and what was sent is what is saved.
  std::string user = EditUserName.text();
  std::string password = EditPassword.text();
  std::optional<bool> ok = chkUserPumping(user, password, answer);
  if (!ok || ctx_.app.terminated()) return;  // the window was closed meanwhile

  if (*ok) {
    st.LoginUser = cp.narrow(user);
    st.LoginPassword = cp.narrow(password);
    ParseAccountInfo(answer, st.accountInfo);
    // A failed save is not reported: the login stands, and the next one saves again.
    (void)common::SaveUserSettings(st, cp, *ctx_.platform.files);
    StatusBar1.setText(kStatusLoggedIn);
    ParseServerList(answer, st.ServerStorePath, cp);
    std::string().swap(answer);  // a large answer need not stay while the main window builds
    ctx_.mainOwner = std::make_unique<TFrmMain>(ctx_);
    ctx_.FrmMain = ctx_.mainOwner.get();
    if (ctx_.skin) ctx_.skin->mainCreated(*ctx_.FrmMain);
    ctx_.FrmMain->FormCreate();
    ctx_.FrmMain->form.show();
    form.hide();
  } else {
    ctx_.app.message(std::string(kMsgLoginFailed) + answer);
    BtLogin.setEnabled(true);
    StatusBar1.setText("");
  }
}

void TFrmLogin::FormClose() {
  ctx_.app.terminate();
}

}  // namespace vesk::app
