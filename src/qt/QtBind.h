#pragma once
// Mirrors component properties to Qt widgets and turns Qt signals into component events.
#include <QWidget>

#include "qt/LightPanel.h"
#include "ui/Controls.h"
#include "ui/Form.h"

class QLabel;

namespace vesk::qt {

// Top-level window of a form: the close box runs the form's close; minimising sets its state;
// Enter that no child took (an edit field passes it on) presses the form's default button.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(ui::Form& form);
  ui::Form& form() { return form_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ui::Form& form_;
  bool placed_ = false;
};

QFont formFont(const ui::Form& form);

QWidget* bindLabel(ui::Control& c, QWidget* parent, int pixelSize = 0);
QWidget* bindLinkLabel(ui::LinkLabel& c, QWidget* parent);
QWidget* bindButton(ui::Button& c, QWidget* parent);
QWidget* bindEdit(ui::Edit& c, QWidget* parent);
QWidget* bindCheckBox(ui::CheckBox& c, QWidget* parent);
QWidget* bindRadioButton(ui::RadioButton& c, QWidget* parent);
QWidget* bindStatusBar(ui::StatusBar& c, QWidget* parent);
QWidget* bindProgressBar(ui::ProgressBar& c, QWidget* parent);
QWidget* bindListBox(ui::ListBox& c, QWidget* parent);
QWidget* bindGroupBox(ui::GroupBox& c, QWidget* parent);
// Qt WebEngine where it is used, the light panel otherwise (which loads pages through services).
QWidget* bindWebPanel(ui::WebPanel& c, QWidget* parent, PanelServices services = {});
// True when web panels render with Qt WebEngine: built in, not turned off by
// VESK_WEB_PANEL=light, and the program is not running as root.
bool webEngineAvailable();
QWidget* bindListView(ui::ListView& c, QWidget* parent);
QWidget* bindTabControl(ui::TabControl& c, QWidget* parent);
// The tray icon with its popup menu and balloons; lives as long as the returned object.
QObject* bindTrayIcon(ui::TrayIcon& c, QObject* parent);

}  // namespace vesk::qt
