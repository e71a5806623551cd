#pragma once
// The login window: the application's main form. Waits for the update window, prepares the
// working files and settings (init), logs the user in and hands over to the main window.
#include <memory>
#include <optional>
#include <string>

#include "app/AppContext.h"
#include "ui/BackgroundTask.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace vesk::app {

inline constexpr const char* kStatusCheckingUpdate = "正在检测更新……";
inline constexpr const char* kStatusReady = "请输入账号、密码登录";
inline constexpr const char* kStatusLoggingIn = "正在登陆请稍候……";
inline constexpr const char* kStatusLoggedIn = "已登陆成功，正在引导系统……";
inline constexpr const char* kMsgEnterUser = "请输入用户名！";
inline constexpr const char* kMsgEnterPassword = "请输入密码！";
// Followed by the file and the reason; the program then ends.
inline constexpr const char* kMsgWorkFileFailed = "无法准备工作文件：";
inline constexpr const char* kMsgLoginFailed =
    "由于用户名、密码错误，或网络故障导致登录失败！\r\n错误信息如下：\r\n";

class TFrmLogin {
 public:
  explicit TFrmLogin(AppContext& ctx);
  ~TFrmLogin();

  ui::Form form{"FrmLogin"};
  ui::Label Label1{"Label1"};
  ui::Label Label2{"Label2"};
  ui::Edit EditUserName{"EditUserName"};
  ui::Edit EditPassword{"EditPassword"};
  ui::CheckBox CheckBox1{"CheckBox1"};
  ui::Button BtLogin{"BtLogin"};
  ui::LinkLabel L_ZcHy{"L_ZcHy"};
  ui::LinkLabel L_Mfcs{"L_Mfcs"};
  ui::StatusBar StatusBar1{"StatusBar1"};
  ui::Timer Timer1;

  void FormCreate();
  void FormShow();
  void Timer1Timer();
  void init();
  void BtLoginClick();
  // The context's login client checks the user; the window keeps pumping meanwhile. False also
  // when the application ended during the check.
  bool ChkUser(const std::string& user, const std::string& password, std::string& answer);
  void CheckBox1Click();
  void L_ZcHyClick();
  void L_MfcsClick();
  void FormClose();

  bool initDone() const { return initDone_; }
  // The bound on the wait for "verudov.old" (init's last step).
  int oldFileWaitLimitMs = 5000;

 private:
  bool prepareWorkingCopies(std::string& error);
  // ChkUser: the attempt's exchange on the login task while this thread pumps the loop; nullopt
  // when the application ended meanwhile (the exchange is then cancelled and its thread joined).
  std::optional<bool> chkUserPumping(const std::string& user, const std::string& password,
                                     std::string& answer);
  AppContext& ctx_;
  bool initDone_ = false;
  ui::BackgroundTask loginTask_;
};

}  // namespace vesk::app
