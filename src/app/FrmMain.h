#pragma once
// The main window, shown after a successful login.
#include "app/AppContext.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace vesk::app {

class TFrmMain {
 public:
  explicit TFrmMain(AppContext& ctx);
  ~TFrmMain();

  ui::Form form{"FrmMain"};
  ui::StatusBar StatusBar1{"StatusBar1"};

  void FormCreate();
  void FormClose();

 private:
  AppContext& ctx_;
};

}  // namespace vesk::app
