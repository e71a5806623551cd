#include "app/FrmMain.h"

#include "common/TempFiles.h"

namespace vesk::app {

TFrmMain::TFrmMain(AppContext& ctx) : ctx_(ctx) {
  form.clientWidth = 732;
  form.clientHeight = 483;
  form.fontName = "宋体";
  form.fontHeight = 12;
  form.setVisible(false);
  form.onClose = [this] { FormClose(); };
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::FormCreate() {
  form.setCaption(ctx_.app.title);
  ctx_.state.PhonebookFile = platform::joinPath(ctx_.platform.env->tempDir(), "pb.dat");
  const common::AppState& st = ctx_.state;
  ctx_.app.addExitProc([&st] { common::DeleteTempFiles(st); });
}

void TFrmMain::FormClose() { ctx_.app.terminate(); }

}  // namespace vesk::app
