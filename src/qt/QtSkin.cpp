/*
 * Builds one Qt window per form as each form is created: a FormWidget is made for the form, each
 * control of the form is bound into it, and the window flags are set. Every window is owned by
 * windows_, while login_, update_ and main_ keep plain pointers to them for the accessors, valid
 * as long as the skin lives.
 */
#include "qt/QtSkin.h"

#include <QFrame>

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
  // Taken before the move: moving the unique_ptr leaves the widget where it is, so the pointer
  // stays valid.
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
  // Title only: no close box, so this window cannot be closed from its frame.
  w->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  update_ = w.get();
  windows_.push_back(std::move(w));
}

void QtSkin::mainCreated(app::TFrmMain& f) {
  auto w = std::make_unique<FormWidget>(f.form);
  // One set of services for both web panels: the context's loop and its code page.
  const PanelServices pages{&f.context().loop(), f.context().platform.codePage};
  bindWebPanel(f.WebBrowserWithUI1, w.get(), pages);
  bindGroupBox(f.GroupBox3, w.get());
  for (ui::Label* l : {&f.LbCapUser, &f.LbCapType, &f.LbCapExpiry, &f.LbCapTraffic, &f.LbCapLast,
                       &f.Lb_username, &f.Lb_tclx, &f.Lb_dqsj, &f.Lb_syll, &f.Lb_scdl})
    bindLabel(*l, w.get());
  bindWebPanel(f.WebBrowser1, w.get(), pages);
  bindTabControl(f.TabControl1, w.get());
  bindListView(f.ListServer, w.get());
  // Panel1 gets no binding: it becomes a plain frame at its bounds, owned and deleted by the
  // window as its Qt parent.
  auto* panel = new QFrame(w.get());
  panel->setGeometry(f.Panel1.bounds().left, f.Panel1.bounds().top, f.Panel1.bounds().width,
                     f.Panel1.bounds().height);
  panel->setFrameStyle(QFrame::StyledPanel);
  // Put beneath its sibling widgets so that the controls bound over its area stay visible.
  panel->lower();
  bindLabel(f.LbLinkMode, w.get());
  bindLabel(f.LbAccelMode, w.get());
  for (ui::RadioButton* r :
       {&f.RdPPTP, &f.RdL2TP, &f.RdOpenVPNTCP, &f.RdOpenVPNUDP, &f.RB_jsmode_qjjs, &f.RB_jsmode_hwjs})
    bindRadioButton(*r, w.get());
  bindButton(f.BtConnect, w.get());
  bindButton(f.BtDisconnect, w.get());
  bindStatusBar(f.StatusBar1, w.get());
  bindTrayIcon(f.TrayIcon1, w.get());
  // System menu and minimise only: no maximise.
  w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowSystemMenuHint);
  main_ = w.get();
  windows_.push_back(std::move(w));
}

}  // namespace vesk::qt
