#include "qt/QtBind.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace vesk::qt {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// Geometry, enabled and visible state follow the component.
template <class W>
W* place(ui::Control& c, W* w) {
  auto apply = [&c, w] {
    const auto& b = c.bounds();
    if (b.width > 0 && b.height > 0) w->setGeometry(b.left, b.top, b.width, b.height);
    w->setEnabled(c.enabled());
    w->setVisible(c.visible());
    if (!c.hint().empty()) w->setToolTip(q(c.hint()));
  };
  apply();
  c.observe([w, apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Bounds || p == ui::Prop::Enabled || p == ui::Prop::Visible || p == ui::Prop::Hint) apply();
    if (p == ui::Prop::Focus) w->setFocus();
  });
  return w;
}
}  // namespace

QFont formFont(const ui::Form& form) {
  QFont f;
  f.setFamilies({q(form.fontName.empty() ? "宋体" : form.fontName), "SimSun", "WenQuanYi Micro Hei"});
  if (form.fontHeight > 0) f.setPixelSize(form.fontHeight);
  return f;
}

FormWidget::FormWidget(ui::Form& form) : form_(form) {
  setFont(formFont(form));
  setFixedSize(form.clientWidth, form.clientHeight);
  setWindowTitle(q(form.caption()));
  if (!form.color.isDefault) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(form.color.r, form.color.g, form.color.b));
    setPalette(pal);
    setAutoFillBackground(true);
  }
  form.observe([this](ui::Component&, ui::Prop p) {
    switch (p) {
      case ui::Prop::Caption: setWindowTitle(q(form_.caption())); break;
      case ui::Prop::Visible:
        if (form_.visible()) {
          showNormal();
        } else {
          hide();
        }
        break;
      case ui::Prop::State:
        if (form_.windowState() == ui::WindowState::Minimized) {
          if (!isMinimized()) showMinimized();
        } else if (isMinimized()) {
          setWindowState(windowState() & ~Qt::WindowMinimized);
        }
        break;
      case ui::Prop::Foreground:
        raise();
        activateWindow();
        break;
      default: break;
    }
  });
}

void FormWidget::closeEvent(QCloseEvent* e) {
  // The form decides: its close handler ends the program or hides the window.
  e->ignore();
  form_.close();
}

void FormWidget::changeEvent(QEvent* e) {
  if (e->type() == QEvent::WindowStateChange)
    form_.setWindowState(isMinimized() ? ui::WindowState::Minimized : ui::WindowState::Normal);
  QWidget::changeEvent(e);
}

QWidget* bindLabel(ui::Control& c, QWidget* parent, int pixelSize) {
  auto* w = place(c, new QLabel(q(c.caption()), parent));
  if (pixelSize > 0) {
    QFont f = w->font();
    f.setPixelSize(pixelSize);
    w->setFont(f);
  }
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  });
  return w;
}

QWidget* bindLinkLabel(ui::LinkLabel& c, QWidget* parent) {
  auto* w = place(c, new QLabel(parent));
  auto text = [&c] { return QString("<a href=\"#\" style=\"color:#0000ff\">%1</a>").arg(q(c.caption()).toHtmlEscaped()); };
  w->setText(text());
  w->setCursor(Qt::PointingHandCursor);
  QObject::connect(w, &QLabel::linkActivated, w, [&c](const QString&) { c.click(); });
  c.observe([w, text](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(text());
  });
  return w;
}

QWidget* bindButton(ui::Button& c, QWidget* parent) {
  auto* w = place(c, new QPushButton(q(c.caption()), parent));
  w->setDefault(c.isDefault);
  w->setAutoDefault(c.isDefault);
  QObject::connect(w, &QPushButton::clicked, w, [&c] { c.click(); });
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  });
  return w;
}

QWidget* bindEdit(ui::Edit& c, QWidget* parent) {
  auto* w = place(c, new QLineEdit(q(c.text()), parent));
  if (c.passwordChar) w->setEchoMode(QLineEdit::Password);
  QObject::connect(w, &QLineEdit::textEdited, w, [&c](const QString& t) { c.setText(t.toStdString()); });
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Text && w->text() != q(c.text())) w->setText(q(c.text()));
  });
  return w;
}

QWidget* bindCheckBox(ui::CheckBox& c, QWidget* parent) {
  auto* w = place(c, new QCheckBox(q(c.caption()), parent));
  w->setChecked(c.checked());
  QObject::connect(w, &QCheckBox::clicked, w, [w, &c](bool) {
    w->setChecked(c.checked());  // the component toggles and tells us
    c.click();
  });
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Checked) w->setChecked(c.checked());
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  });
  return w;
}

QWidget* bindRadioButton(ui::RadioButton& c, QWidget* parent) {
  auto* w = place(c, new QRadioButton(q(c.caption()), parent));
  w->setAutoExclusive(false);  // the components keep the group
  w->setChecked(c.checked());
  QObject::connect(w, &QRadioButton::clicked, w, [w, &c](bool) {
    w->setChecked(c.checked());
    c.click();
  });
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Checked) w->setChecked(c.checked());
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  });
  return w;
}

QWidget* bindStatusBar(ui::StatusBar& c, QWidget* parent) {
  auto* w = place(c, new QLabel(q(c.text()), parent));
  w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  w->setIndent(4);
  c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Text) w->setText(q(c.text()));
  });
  return w;
}

QWidget* bindProgressBar(ui::ProgressBar& c, QWidget* parent) {
  auto* w = place(c, new QProgressBar(parent));
  w->setTextVisible(false);
  auto apply = [w, &c] {
    w->setRange(c.min(), c.max());
    w->setValue(c.position());
  };
  apply();
  c.observe([apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Range || p == ui::Prop::Position) apply();
  });
  return w;
}

QWidget* bindListBox(ui::ListBox& c, QWidget* parent) {
  auto* w = place(c, new QListWidget(parent));
  auto apply = [w, &c] {
    w->clear();
    for (const auto& s : c.items()) w->addItem(q(s));
  };
  apply();
  c.observe([apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Items) apply();
  });
  return w;
}

}  // namespace vesk::qt
