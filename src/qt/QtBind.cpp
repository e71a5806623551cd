/*
 * Links each model component to a Qt object. Each bind function creates the widget under `parent`,
 * copies the component's current state into it, and subscribes to the component's property
 * changes. `place` mirrors geometry, enabled, visible and hint; each subscription is tied to the
 * widget's lifetime. User actions (clicks, edits, selection, tab changes) are handed to component
 * methods, and the widget changes only when the component reports back. Shared `busy` flags keep
 * the code's own widget changes from being taken for user actions. `FormWidget` passes close,
 * Enter and minimising on to the form, and `bindWebPanel` chooses between the web engine and
 * `LightPanel`.
 */
#include "qt/QtBind.h"

#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTreeWidget>
#include <cstdlib>
#ifdef VESK_HAVE_WEBENGINE
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace vesk::qt {

namespace {
// `QString::fromStdString` reads the bytes as UTF-8, so every caption and text from the components
// must be UTF-8.
QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Holds an observation for as long as its Qt object lives: the object's end ends the observation,
// so no property change reaches a widget that is gone.
class Observation : public QObject {
 public:
  Observation(QObject* owner, ui::Connection connection)
      : QObject(owner), connection_(std::move(connection)) {}

 private:
  // Qt deletes child objects with their parent, so this member is destroyed, and the observation
  // ended, exactly when the owner goes.
  ui::Connection connection_;
};

void tie(QObject* owner, ui::Connection connection) {
  // The bare `new` is owned by `owner` as a Qt child; nothing else keeps or deletes the pointer.
  new Observation(owner, std::move(connection));
}

// Geometry, enabled and visible state follow the component.
template <class W>
W* place(ui::Control& c, W* w) {
  // `c` is captured by reference, so the component must outlive the widget. Zero or negative
  // bounds leave the geometry as it is, and an empty hint leaves whatever tooltip the widget
  // already has.
  auto apply = [&c, w] {
    const auto& b = c.bounds();
    if (b.width > 0 && b.height > 0) w->setGeometry(b.left, b.top, b.width, b.height);
    w->setEnabled(c.enabled());
    w->setVisible(c.visible());
    if (!c.hint().empty()) w->setToolTip(q(c.hint()));
  };
  apply();
  // Any of the four layout properties reapplies all of them; Focus is an event rather than a state
  // and only moves keyboard focus.
  tie(w, c.observe([w, apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Bounds || p == ui::Prop::Enabled || p == ui::Prop::Visible || p == ui::Prop::Hint)
      apply();
    if (p == ui::Prop::Focus) w->setFocus();
  }));
  return w;
}
}  // namespace

QFont formFont(const ui::Form& form) {
  QFont f;
  // Qt takes the first installed family: the form's font name (or 宋体 when it names none), then
  // SimSun, then WenQuanYi Micro Hei.
  f.setFamilies({q(form.fontName.empty() ? "宋体" : form.fontName), "SimSun", "WenQuanYi Micro Hei"});
  // A height of zero or less keeps Qt's default size.
  if (form.fontHeight > 0) f.setPixelSize(form.fontHeight);
  return f;
}

FormWidget::FormWidget(ui::Form& form) : form_(form) {
  setFont(formFont(form));
  // The window cannot be resized, because the controls are laid out at fixed pixel positions from
  // the components' bounds.
  setFixedSize(form.clientWidth, form.clientHeight);
  setWindowTitle(q(form.caption()));
  if (!form.color.isDefault) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(form.color.r, form.color.g, form.color.b));
    setPalette(pal);
    setAutoFillBackground(true);
  }
  tie(this, form.observe([this](ui::Component&, ui::Prop p) {
    switch (p) {
      case ui::Prop::Caption:
        setWindowTitle(q(form_.caption()));
        break;
      case ui::Prop::Visible:
        if (form_.visible()) {
          // Centred on the desktop the first time it appears.
          if (!placed_ && screen()) {
            // Aligns the centres. On a 1920×1040 available area at the origin (centre 959,519), a
            // 400×300 window (centre 199,149) moves to 760,370.
            move(screen()->availableGeometry().center() - rect().center());
            // `placed_` is set only once a screen was known; later showings keep wherever the user
            // moved the window.
            placed_ = true;
          }
          // Shown normal (a window hidden while minimised comes back in normal size), raised
          // and active.
          showNormal();
          raise();
          activateWindow();
        } else {
          hide();
        }
        break;
      case ui::Prop::State:
        // A hidden window keeps Qt's state until it is shown again (showNormal above): on X11,
        // leaving the minimised state maps the window, and a window mapped behind Qt's back
        // while Qt holds it hidden stays on screen unpainted.
        if (!isVisible()) break;
        if (form_.windowState() == ui::WindowState::Minimized) {
          if (!isMinimized()) showMinimized();
        } else if (isMinimized()) {
          // Clearing only the minimised flag keeps any other state bits Qt holds for the window.
          setWindowState(windowState() & ~Qt::WindowMinimized);
        }
        break;
      case ui::Prop::Foreground:
        raise();
        activateWindow();
        break;
      default:
        break;
    }
  }));
}

void FormWidget::closeEvent(QCloseEvent* e) {
  // The form decides: its close handler ends the program or hides the window.
  e->ignore();
  form_.close();
}

void FormWidget::keyPressEvent(QKeyEvent* e) {
  // A plain QWidget has no default button of its own (only a QDialog does): the form has one.
  const bool plain = (e->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain) {
    e->accept();
    form_.pressEnter();
    return;
  }
  QWidget::keyPressEvent(e);
}

void FormWidget::changeEvent(QEvent* e) {
  // Minimising or restoring from the title bar reaches the form here. If the form reports State
  // back, the observer finds Qt already in that state and does nothing.
  if (e->type() == QEvent::WindowStateChange)
    form_.setWindowState(isMinimized() ? ui::WindowState::Minimized : ui::WindowState::Normal);
  QWidget::changeEvent(e);
}

QWidget* bindLabel(ui::Control& c, QWidget* parent, int pixelSize) {
  auto* w = place(c, new QLabel(q(c.caption()), parent));
  // A positive size replaces the font's pixel size; zero keeps the form's font.
  if (pixelSize > 0) {
    QFont f = w->font();
    f.setPixelSize(pixelSize);
    w->setFont(f);
  }
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  }));
  return w;
}

QWidget* bindLinkLabel(ui::LinkLabel& c, QWidget* parent) {
  auto* w = place(c, new QLabel(parent));
  auto text = [&c] {
    // The caption is HTML-escaped so that `<` or `&` show literally. The `#` target is never
    // opened: `linkActivated` only runs the component's click.
    return QString("<a href=\"#\" style=\"color:#0000ff\">%1</a>").arg(q(c.caption()).toHtmlEscaped());
  };
  w->setText(text());
  w->setCursor(Qt::PointingHandCursor);
  QObject::connect(w, &QLabel::linkActivated, w, [&c](const QString&) { c.click(); });
  tie(w, c.observe([w, text](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(text());
  }));
  return w;
}

QWidget* bindButton(ui::Button& c, QWidget* parent) {
  auto* w = place(c, new QPushButton(q(c.caption()), parent));
  w->setDefault(c.isDefault);
  // Auto-default is set too, so the default button is also the one drawn and pressed as default.
  w->setAutoDefault(c.isDefault);
  QObject::connect(w, &QPushButton::clicked, w, [&c] { c.click(); });
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  }));
  return w;
}

QWidget* bindEdit(ui::Edit& c, QWidget* parent) {
  auto* w = place(c, new QLineEdit(q(c.text()), parent));
  if (c.passwordChar) w->setEchoMode(QLineEdit::Password);
  // `textEdited` fires only for user edits, not for `setText`. Below, the text is replaced only
  // when it differs, which avoids resetting a field the user is typing in.
  QObject::connect(w, &QLineEdit::textEdited, w, [&c](const QString& t) { c.setText(t.toStdString()); });
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Text && w->text() != q(c.text())) w->setText(q(c.text()));
  }));
  return w;
}

QWidget* bindCheckBox(ui::CheckBox& c, QWidget* parent) {
  auto* w = place(c, new QCheckBox(q(c.caption()), parent));
  w->setChecked(c.checked());
  QObject::connect(w, &QCheckBox::clicked, w, [w, &c](bool) {
    // Qt has already toggled the box, so it is put back before `c.click()`. The component alone
    // toggles, and its Checked notification sets what is shown.
    w->setChecked(c.checked());  // the component toggles and tells us
    c.click();
  });
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Checked) w->setChecked(c.checked());
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  }));
  return w;
}

QWidget* bindRadioButton(ui::RadioButton& c, QWidget* parent) {
  auto* w = place(c, new QRadioButton(q(c.caption()), parent));
  // With auto-exclusion on, Qt would uncheck siblings by itself and the widgets could drift from
  // the components.
  w->setAutoExclusive(false);  // the components keep the group
  w->setChecked(c.checked());
  QObject::connect(w, &QRadioButton::clicked, w, [w, &c](bool) {
    w->setChecked(c.checked());
    c.click();
  });
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Checked) w->setChecked(c.checked());
    if (p == ui::Prop::Caption) w->setText(q(c.caption()));
  }));
  return w;
}

QWidget* bindStatusBar(ui::StatusBar& c, QWidget* parent) {
  auto* w = place(c, new QLabel(q(c.text()), parent));
  w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  w->setIndent(4);
  tie(w, c.observe([w, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Text) w->setText(q(c.text()));
  }));
  return w;
}

QWidget* bindProgressBar(ui::ProgressBar& c, QWidget* parent) {
  auto* w = place(c, new QProgressBar(parent));
  w->setTextVisible(false);
  auto apply = [w, &c] {
    // The range is set before the value, so a position that fits only the new range is not refused
    // under the old one.
    w->setRange(c.min(), c.max());
    w->setValue(c.position());
  };
  apply();
  tie(w, c.observe([apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Range || p == ui::Prop::Position) apply();
  }));
  return w;
}

QWidget* bindListBox(ui::ListBox& c, QWidget* parent) {
  auto* w = place(c, new QListWidget(parent));
  auto apply = [w, &c] {
    // Any Items change rebuilds the whole list, and the widget's own selection is lost with it.
    w->clear();
    for (const auto& s : c.items()) w->addItem(q(s));
  };
  apply();
  tie(w, c.observe([apply](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Items) apply();
  }));
  return w;
}

}  // namespace vesk::qt

// ---- main-window components ----

namespace vesk::qt {

QWidget* bindGroupBox(ui::GroupBox& c, QWidget* parent) {
  auto* w = place(c, new QGroupBox(q(c.caption()), parent));
  // Moved to the bottom of its siblings, so it is drawn beneath the controls placed over it and
  // does not take their clicks.
  w->lower();
  return w;
}

bool webEngineAvailable() {
#ifdef VESK_HAVE_WEBENGINE
  // Run as root the engine could only work without its sandbox, showing remote pages: the
  // light panel serves instead, and the engine is never started in this process.
  if (::geteuid() == 0) return false;
  // Only the exact value `light` turns the engine off; an unset variable or any other value keeps
  // it.
  const char* mode = std::getenv("VESK_WEB_PANEL");
  return !(mode && std::string(mode) == "light");
#else
  return false;
#endif
}

QWidget* bindWebPanel(ui::WebPanel& c, QWidget* parent, PanelServices services) {
#ifdef VESK_HAVE_WEBENGINE
  if (webEngineAvailable()) {
    auto* w = place(c, new QWebEngineView(parent));
    w->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, c.settings.scrollBars);
    w->setContextMenuPolicy(c.settings.contextMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    // The waiting text is written as a document first; the page replaces it once it loads.
    auto apply = [w, &c](ui::Prop p) {
      if (p == ui::Prop::Html) w->setHtml(q(c.html()));
      // `about:blank` and an empty address load nothing, so the written document (the waiting
      // text) stays.
      if (p == ui::Prop::Url && c.url() != "about:blank" && !c.url().empty()) w->load(QUrl(q(c.url())));
    };
    // HTML goes first, then the URL, so the waiting text shows while the page loads.
    if (!c.html().empty()) apply(ui::Prop::Html);
    if (!c.url().empty()) apply(ui::Prop::Url);
    tie(w, c.observe([apply](ui::Component&, ui::Prop p) { apply(p); }));
    return w;
  }
#endif
  // Used when the engine is not built in or `webEngineAvailable` refuses it; pages then load
  // through `services`.
  return place(c, new LightPanel(c, services, parent));
}

namespace {
// Rows in their own colours (the connected server's row, a forbidden server): the style sheet
// that sets the rows' height and rule would otherwise paint over an item's background.
class RowColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The row's own background is painted first, then the base paint draws text and focus on top.
  // Selected rows are left to the style sheet's selection colour.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant background = index.data(Qt::BackgroundRole);
    if (!(option.state & QStyle::State_Selected) && background.canConvert<QBrush>()) {
      const QBrush brush = background.value<QBrush>();
      if (brush.style() != Qt::NoBrush) painter->fillRect(option.rect, brush);
    }
    QStyledItemDelegate::paint(painter, option, index);
  }
};
}  // namespace

QWidget* bindListView(ui::ListView& c, QWidget* parent) {
  auto* w = place(c, new QTreeWidget(parent));
  w->setRootIsDecorated(false);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setSelectionBehavior(QAbstractItemView::SelectRows);
  w->setEditTriggers(QAbstractItemView::NoEditTriggers);
  w->setUniformRowHeights(true);
  w->setStyleSheet(
      "QTreeWidget::item { height: 18px; border-bottom: 1px solid #e0e0e0; }"
      "QTreeWidget::item:selected { background: #3874d8; color: white; }");
  w->setItemDelegate(new RowColourDelegate(w));
  // Shared, so the rows lambda, the selection handler and the stored copies all see one flag that
  // outlives this function.
  auto busy = std::make_shared<bool>(false);  // our own changes do not echo back as user actions
  auto columns = [w, &c] {
    QStringList heads;
    for (const auto& col : c.columns) heads << q(col.caption);
    w->setHeaderLabels(heads);
    for (int i = 0; i < static_cast<int>(c.columns.size()); ++i) w->setColumnWidth(i, c.columns[i].width);
  };
  auto rows = [w, &c, busy] {
    *busy = true;
    int visibleCols = static_cast<int>(c.columns.size());
    // Items are recreated only when the count differs; otherwise the existing items get new texts,
    // colours and selection.
    if (w->topLevelItemCount() != c.count()) {
      w->clear();
      for (int i = 0; i < c.count(); ++i) w->addTopLevelItem(new QTreeWidgetItem());
    }
    for (int i = 0; i < c.count(); ++i) {
      auto* it = w->topLevelItem(i);
      it->setText(0, q(c.item(i).caption));
      // Column 0 holds the caption, and column n shows sub-item n−1. With three columns a row
      // shows caption, sub-item 0 and sub-item 1.
      for (int col = 1; col < visibleCols; ++col) it->setText(col, q(c.subItem(i, col - 1)));
      auto colors = c.rowColors(i);
      for (int col = 0; col < visibleCols; ++col) {
        it->setForeground(col, colors.text.isDefault
                                   ? QBrush()
                                   : QBrush(QColor(colors.text.r, colors.text.g, colors.text.b)));
        it->setBackground(
            col, colors.background.isDefault
                     ? QBrush()
                     : QBrush(QColor(colors.background.r, colors.background.g, colors.background.b)));
      }
      // Done while `busy` is true, so the `itemSelectionChanged` this raises returns early instead
      // of calling back into the component.
      it->setSelected(c.item(i).selected);
    }
    *busy = false;
  };
  columns();
  rows();
  QObject::connect(w, &QTreeWidget::itemSelectionChanged, w, [w, &c, busy, rows] {
    if (*busy) return;
    auto sel = w->selectedItems();
    // An emptied selection clears the component's current item, if it has one.
    if (sel.isEmpty()) {
      int cur = c.selectedIndex();
      if (cur >= 0) c.deselect(cur);
    } else {
      // Single selection means the first selected item is the only one.
      c.select(w->indexOfTopLevelItem(sel.first()));
    }
    rows();  // the handler may have undone the selection
  });
  // Any double-clicked row triggers the component's double-click; which row and column is not
  // passed on.
  QObject::connect(w, &QTreeWidget::itemDoubleClicked, w, [&c](QTreeWidgetItem*, int) { c.dblClick(); });
  tie(w, c.observe([columns, rows](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Columns) columns();
    if (p == ui::Prop::Items || p == ui::Prop::Selection || p == ui::Prop::Colors) rows();
  }));
  return w;
}

QWidget* bindTabControl(ui::TabControl& c, QWidget* parent) {
  auto* frame = place(c, new QFrame(parent));
  frame->setFrameStyle(QFrame::StyledPanel);
  frame->lower();
  auto* bar = new QTabBar(frame);
  bar->setExpanding(false);
  bar->setDrawBase(false);
  // Width comes from the bounds at bind time; a tab height of zero or less falls back to 25
  // pixels.
  bar->setGeometry(0, 0, c.bounds().width, c.tabHeight > 0 ? c.tabHeight : 25);
  auto busy = std::make_shared<bool>(false);
  auto tabs = [bar, &c, busy] {
    *busy = true;
    while (bar->count() > 0) bar->removeTab(0);
    for (const auto& t : c.tabs()) bar->addTab(q(t));
    bar->setCurrentIndex(c.tabIndex());
    *busy = false;
  };
  tabs();
  QObject::connect(bar, &QTabBar::currentChanged, bar, [&c, busy](int i) {
    // Only a tab change the user makes reaches the component.
    if (!*busy) c.clickTab(i);
  });
  tie(frame, c.observe([bar, tabs, &c, busy](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Tabs) tabs();
    // The comparison skips a redundant change, and `busy` guards the signal when one is made.
    if (p == ui::Prop::TabIndex && bar->currentIndex() != c.tabIndex()) {
      *busy = true;
      bar->setCurrentIndex(c.tabIndex());
      *busy = false;
    }
  }));
  return frame;
}

QObject* bindTrayIcon(ui::TrayIcon& c, QObject* parent) {
  auto* tray = new QSystemTrayIcon(parent);
  // Read once at bind time; a tray appearing later is not reflected.
  c.available = QSystemTrayIcon::isSystemTrayAvailable();
  // The application's icon (set by the program at start); a stock one when it has none.
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull() && QApplication::style())
    icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  tray->setIcon(icon);
  if (c.popupMenu) {
    auto* menu = new QMenu();
    // The menu has no Qt parent, so its deletion is tied to the tray's `destroyed` signal.
    QObject::connect(tray, &QObject::destroyed, menu, [menu] { delete menu; });
    for (ui::MenuItem* item : c.popupMenu->items) {
      QAction* a = menu->addAction(q(item->caption()));
      a->setEnabled(item->enabled());
      // `item` is a raw pointer, so the menu items must outlive the tray.
      QObject::connect(a, &QAction::triggered, a, [item] { item->click(); });
      tie(a, item->observe([a, item](ui::Component&, ui::Prop p) {
        if (p == ui::Prop::Enabled) a->setEnabled(item->enabled());
      }));
    }
    tray->setContextMenu(menu);
  }
  QObject::connect(tray, &QSystemTrayIcon::activated, tray, [&c](QSystemTrayIcon::ActivationReason r) {
    // Only a plain activation (usually a single click) runs the component's click; the context
    // menu opens on its own, and other reasons are dropped.
    if (r == QSystemTrayIcon::Trigger) c.click();
  });
  tie(tray, c.observe([tray, &c](ui::Component&, ui::Prop p) {
    if (p == ui::Prop::Visible) tray->setVisible(c.visible());
    if (p == ui::Prop::Hint) tray->setToolTip(q(c.hint()));
    // Only the newest balloon is shown, each time Balloon is reported.
    if (p == ui::Prop::Balloon && !c.balloons().empty()) {
      const auto& b = c.balloons().back();
      tray->showMessage(q(b.title), q(b.text), QSystemTrayIcon::Information, b.timeoutMs);
    }
  }));
  return tray;
}

}  // namespace vesk::qt
