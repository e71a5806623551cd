#include "app/FrmLogin.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/FrmMain.h"
#include "app/FrmUpdate.h"
#include "app/LoginExchange.h"
#include "app/WebPages.h"
#include "common/Config.h"
#include "common/ProfileFile.h"
#include "common/Repair.h"
#include "common/Settings.h"
#include "common/StoredForm.h"

namespace fs = std::filesystem;

namespace vesk::app {

namespace {
constexpr const char* kRegisterPath = "/member.php?mod=register";
constexpr const char* kLostPasswordPath = "/member.php?mod=logging&action=login&viewlostpw=1";
}  // namespace

TFrmLogin::TFrmLogin(AppContext& ctx) : Timer1("Timer1", ctx.loop(), 1000, true), ctx_(ctx) {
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
  // The update window runs its check from its own timer while this window waits for it.
  ctx_.updateOwner = std::make_unique<TFrmUpdate>(ctx_);
  ctx_.FrmUpdate = ctx_.updateOwner.get();
  if (ctx_.skin) ctx_.skin->updateCreated(*ctx_.FrmUpdate);
  ctx_.FrmUpdate->FormCreate();
  form.setCaption(ctx_.app.title);
  StatusBar1.setText(kStatusCheckingUpdate);
}

void TFrmLogin::FormShow() { form.bringToFront(); }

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

  st.tempDir = env.tempDir();
  st.programDir = env.programDir();
  st.UserInfoPath = platform::joinPath(st.tempDir, "veskuif.dat");
  st.ServerStorePath = platform::joinPath(st.tempDir, "vesksv");
  st.ConfigPath = platform::joinPath(st.tempDir, "veskcfg");
  st.RoutePath = platform::joinPath(st.tempDir, "veskrt");

  std::error_code ec;
  fs::copy_file(st.programDir + "verudov.cfg", st.ConfigPath, fs::copy_options::overwrite_existing, ec);
  fs::copy_file(st.programDir + "route.dat", st.RoutePath, fs::copy_options::overwrite_existing, ec);
  common::DecodeConfigFile(st.ConfigPath, st.tempDir);
  common::DecodeConfigFile(st.RoutePath, st.tempDir);

  {
    common::ProfileFile ini(st.ConfigPath, cp);
    common::Config cfg(ini);
    st.WebUrl = cfg.webUrl();
    st.GonggaoUrl = cfg.gonggaoUrl();
    st.GuanggaoUrl = cfg.guanggaoUrl();
  }

  fs::remove(st.ServerStorePath, ec);

  common::LoadUserSettings(st, cp);
  if (st.SaveInfo) {
    EditUserName.setText(st.LoginUser);
    EditPassword.setText(st.LoginPassword);
    CheckBox1.setChecked(true);
  }

  // An outside script; its absence (or, here, its not being executable) is not reported.
  ctx_.platform.processes->shellExecute({"open", "DIZAVU.vbs", "", "", platform::ShowCommand::Hide});

  if (ctx_.hooks.repairRasServices)
    ctx_.hooks.repairRasServices();
  else
    common::RepairRasServices(ctx_.platform, ctx_.loop());

  StatusBar1.setText(kStatusReady);
  BtLogin.setEnabled(true);
  initDone_ = true;

  // A self-update leaves the replaced program file behind; it can go once the old process has
  // ended. Bounded: a file that cannot be deleted must not keep the window frozen.
  std::string old = st.programDir + "verudov.old";
  int waited = 0;
  while (fs::exists(old, ec) && waited < oldFileWaitLimitMs) {
    ctx_.loop().sleep(200);
    waited += 200;
    fs::remove(old, ec);
  }
}

void TFrmLogin::CheckBox1Click() { ctx_.state.SaveInfo = CheckBox1.checked(); }

void TFrmLogin::L_ZcHyClick() { openWebPage(ctx_, ctx_.state.WebUrl + kRegisterPath); }

void TFrmLogin::L_MfcsClick() { openWebPage(ctx_, ctx_.state.WebUrl + kLostPasswordPath); }

bool TFrmLogin::ChkUser(const std::string& user, const std::string& password, std::string& answer) {
  if (ctx_.hooks.chkUser) return ctx_.hooks.chkUser(user, password, answer);
  return app::ChkUser(ctx_, user, password, answer);
}

namespace {

// What the login worker and the window share. The worker owns nothing of the window: its inputs
// are copies, and it reaches the loop only through `loop`, which the window clears (under mu)
// when it stops waiting, so a worker that outlives the window touches nothing freed.
struct LoginJob {
  std::mutex mu;
  ui::MessageLoop* loop = nullptr;  // null once the result is handed over or no longer awaited
  bool delivered = false;           // set on the UI thread by the hand-over
  bool ok = false;
  std::string answer;
  LoginReply reply;
  std::shared_ptr<net::HttpCancel> cancel = std::make_shared<net::HttpCancel>();
};

// ChkUser (or the hook that replaces it) on a worker thread while this thread pumps the loop.
// nullopt: the application ended meanwhile (the result, whenever it comes, is dropped).
std::optional<bool> chkUserPumping(AppContext& ctx, const std::string& user, const std::string& password,
                                   std::string& answer) {
  auto job = std::make_shared<LoginJob>();
  auto hook = ctx.hooks.chkUser;
  LoginPlan plan;
  if (!hook) {
    // The configuration is read now, on this thread, as every ChkUser does.
    common::ProfileFile ini(ctx.state.ConfigPath, *ctx.platform.codePage);
    plan = PlanLogin(common::Config(ini), user, password);
    if (plan.urls.empty()) return false;  // no server configured: the answer stays as it was
    plan.http.cancel = job->cancel;
  }

  ui::MessageLoop& loop = ctx.loop();
  job->loop = &loop;
  loop.workerStarted();
  auto work = [job, hook, plan = std::move(plan), user, password, answer]() mutable {
    bool ok = false;
    LoginReply reply;
    if (hook)
      ok = hook(user, password, answer);
    else
      reply = ExchangeLogin(plan);
    std::lock_guard lk(job->mu);
    ui::MessageLoop* to = job->loop;
    if (to == nullptr) return;  // the window gave up on the result
    job->loop = nullptr;
    // The worker is accounted finished on the UI thread, with the hand-over: once posted, this
    // thread touches the loop no more (the window may be gone the moment the result is in).
    to->post([job, to, ok, answer = std::move(answer), reply = std::move(reply)]() mutable {
      job->ok = ok;
      job->answer = std::move(answer);
      job->reply = std::move(reply);
      job->delivered = true;
      to->workerFinished();
    });
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // no thread to be had: the exchange blocks the window, as it always used to
  }

  // The window stays alive meanwhile: paints, timers, and a close that ends the wait.
  while (!job->delivered && !ctx.app.terminated() && !loop.quitting()) loop.waitMessages(100);
  if (!job->delivered) {
    job->cancel->cancel();
    std::lock_guard lk(job->mu);
    if (job->loop != nullptr) {
      job->loop = nullptr;
      loop.workerFinished();  // on the worker's behalf: it will not hand over any more
    }
    return std::nullopt;
  }
  if (hook) {
    answer = job->answer;
    return job->ok;
  }
  return JudgeLogin(job->reply, *ctx.platform.codePage, answer);
}

}  // namespace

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
  std::optional<bool> ok = chkUserPumping(ctx_, user, password, answer);
  if (!ok || ctx_.app.terminated()) return;  // the window was closed meanwhile

  if (*ok) {
    st.LoginUser = cp.narrow(user);
    st.LoginPassword = cp.narrow(password);
    ParseAccountInfo(answer, st.accountInfo);
    common::SaveUserSettings(st, cp);
    StatusBar1.setText(kStatusLoggedIn);
    ParseServerList(answer, st.ServerStorePath, cp);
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

void TFrmLogin::FormClose() { ctx_.app.terminate(); }

}  // namespace vesk::app
