#pragma once
// The update window: created hidden by the login window, checks for updates from its own timer and
// closes itself (clearing UpdateRunning) when done.
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace vesk::app {

inline constexpr const char* kMsgConfigMissing = "缺少重要文件verudov.cfg, 无法启动程序！";

class TFrmUpdate {
 public:
  explicit TFrmUpdate(AppContext& ctx);
  ~TFrmUpdate();

  ui::Form form{"FrmUpdate"};
  ui::Label Label1{"Label1"};
  ui::ListBox ListFile{"ListFile"};
  ui::Button BtSkip{"BtSkip"};
  ui::ProgressBar ProgressBar1{"ProgressBar1"};
  ui::ProgressBar ProgressBar2{"ProgressBar2"};
  ui::Label Lbtsxx{"Lbtsxx"};
  ui::Timer Timer1;

  void FormCreate();
  void Timer1Timer();
  void StartVPN();
  void FormClose();

  std::string CfgPath, OldCfgPath, NewCfgPath;
  bool RestartNeeded = false;

 private:
  AppContext& ctx_;
};

}  // namespace vesk::app
