#include "app/FrmUpdate.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace vesk::app {

TFrmUpdate::TFrmUpdate(AppContext& ctx) : Timer1("Timer1", ctx.loop(), 500, false), ctx_(ctx) {
  form.setCaption("软件升级");
  form.clientWidth = 337;
  form.clientHeight = 213;
  form.fontName = "宋体";
  form.fontHeight = 14;
  form.color = ui::Color::rgb(0xA6, 0xCA, 0xF0);  // sky blue
  form.setVisible(false);
  Label1.setCaption("以下文件需要更新：");
  Label1.setBounds({17, 8, 200, 14});
  ListFile.setBounds({17, 27, 304, 94});
  BtSkip.setCaption("终止更新");
  BtSkip.setBounds({17, 131, 75, 25});
  ProgressBar1.setBounds({17, 162, 126, 10});
  ProgressBar1.setVisible(false);
  ProgressBar2.setBounds({17, 176, 126, 10});
  ProgressBar2.setVisible(false);
  Lbtsxx.setBounds({17, 189, 300, 12});
  Timer1.onTimer = [this] { Timer1Timer(); };
  form.onClose = [this] { FormClose(); };
}

TFrmUpdate::~TFrmUpdate() = default;

void TFrmUpdate::FormCreate() {
  auto& st = ctx_.state;
  st.UpdateRunning = true;
  std::error_code ec;
  fs::remove(ctx_.inWorkingDir("verudov.old"), ec);
  RestartNeeded = false;
  std::string temp = ctx_.platform.env->tempDir();
  OldCfgPath = platform::joinPath(temp, "verudov.cfg.old");
  NewCfgPath = platform::joinPath(temp, "verudov.cfg.new");
  CfgPath = ctx_.platform.env->programDir() + "verudov.cfg";
  if (fs::exists(CfgPath, ec)) {
    Lbtsxx.setCaption("正在检查有无更新……");
    Timer1.setEnabled(true);
  } else {
    ctx_.app.message(kMsgConfigMissing);
    ctx_.app.terminate();
  }
}

void TFrmUpdate::Timer1Timer() {
  Timer1.setEnabled(false);
  form.bringToFront();
  // The update check itself arrives with the self-update work; until then nothing is pending.
  Lbtsxx.setCaption("没有文件需要更新！");
  StartVPN();
}

void TFrmUpdate::StartVPN() {
  if (!RestartNeeded) {
    form.close();
    return;
  }
  if (ctx_.InstanceMutex) ctx_.InstanceMutex->close();
  ctx_.platform.processes->shellExecute(
      {"open", ctx_.inWorkingDir(kProgramFileName), "", "", platform::ShowCommand::Show});
  ctx_.app.terminate();
}

void TFrmUpdate::FormClose() {
  std::error_code ec;
  fs::remove(OldCfgPath, ec);
  fs::remove(NewCfgPath, ec);
  ctx_.state.UpdateRunning = false;
}

}  // namespace vesk::app
