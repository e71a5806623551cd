#include "qt/QtSkin.h"

#include "app/FrmLogin.h"
#include "app/FrmMain.h"
#include "app/FrmUpdate.h"

namespace vesk::qt {

QtSkin::~QtSkin() = default;

void QtSkin::loginCreated(app::TFrmLogin& f) {
  auto w = std::make_unique<FormWidget>(f.form);
  bindLabel(f.Label1, w.get());
  bindLabel(f.Label2, w.get());
  bindEdit(f.EditUserName, w.get());
  bindEdit(f.EditPassword, w.get());
  bindCheckBox(f.CheckBox1, w.get());
  bindLinkLabel(f.L_ZcHy, w.get());
  bindLinkLabel(f.L_Mfcs, w.get());
  bindButton(f.BtLogin, w.get());
  bindStatusBar(f.StatusBar1, w.get());
  // Only the close box: no minimise or maximise.
  w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  login_ = w.get();
  windows_.push_back(std::move(w));
}

void QtSkin::updateCreated(app::TFrmUpdate& f) {
  auto w = std::make_unique<FormWidget>(f.form);
  bindLabel(f.Label1, w.get());
  bindListBox(f.ListFile, w.get());
  bindButton(f.BtSkip, w.get());
  bindProgressBar(f.ProgressBar1, w.get());
  bindProgressBar(f.ProgressBar2, w.get());
  bindLabel(f.Lbtsxx, w.get(), 12);
  w->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  update_ = w.get();
  windows_.push_back(std::move(w));
}

void QtSkin::mainCreated(app::TFrmMain& f) {
  auto w = std::make_unique<FormWidget>(f.form);
  bindStatusBar(f.StatusBar1, w.get());
  w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
  main_ = w.get();
  windows_.push_back(std::move(w));
}

}  // namespace vesk::qt
