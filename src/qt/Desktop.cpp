#include "qt/Desktop.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>
#ifdef VESK_HAVE_WEBENGINE
#include <QQuickWindow>
#include <QSGRendererInterface>
#endif
#include <cstring>

namespace vesk::qt {

namespace {

// Panels of static pages need no GPU: everything composites in software, and no GPU process or
// GL context is started.
constexpr const char* kEngineSwitches[] = {"--webEngineArgs", "--disable-gpu", "--disable-gpu-compositing",
                                           "--disable-software-rasterizer"};

// The texts of the standard buttons as Qt's Chinese catalogue has them; used when the catalogue
// is not installed.
class StandardButtonTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (!context || !source || std::strcmp(context, "QPlatformTheme") != 0) return {};
    static const struct {
      const char* source;
      const char* text;
    } kTexts[] = {
        {"OK", "确定"},    {"&Yes", "是(&Y)"},          {"&No", "否(&N)"},          {"Cancel", "取消"},
        {"Close", "关闭"}, {"Yes to &All", "全是(&A)"}, {"N&o to All", "全否(&O)"}, {"Retry", "重试"},
        {"Ignore", "忽略"}};
    for (const auto& t : kTexts)
      if (std::strcmp(source, t.source) == 0) return QString::fromUtf8(t.text);
    return {};
  }
};

constexpr const char* kGlIntegrationEnv = "QT_XCB_GL_INTEGRATION";
bool glIntegrationSetHere = false;
QtMessageHandler previousHandler = nullptr;

// The web engine asks for a GL context at start whatever renders; without GL on purpose, Qt's two
// notices that there is none say only what the program chose. Everything else passes on.
void dropNoGlNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg &&
      (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")) ||
       message.trimmed() == QLatin1String("No suitable graphics backend found")))
    return;
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

QtArguments::QtArguments(const char* program) {
  args_.emplace_back(program ? program : "verudov");
  for (const char* s : kEngineSwitches) args_.emplace_back(s);
  for (auto& a : args_) pointers_.push_back(a.data());
  argc_ = static_cast<int>(args_.size());
  pointers_.push_back(nullptr);
}

void prepareDesktop() {
#ifdef VESK_HAVE_WEBENGINE
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
  // No OpenGL at all on X11: nothing draws with it, and loading the GL driver (with its compiler)
  // costs some 55 MB per process. Only for the program's own start: setUpDesktop takes the
  // variable back out so that programs started from here do not inherit it.
  if (!qEnvironmentVariableIsSet(kGlIntegrationEnv)) {
    qputenv(kGlIntegrationEnv, "none");
    glIntegrationSetHere = true;
    previousHandler = qInstallMessageHandler(dropNoGlNotices);
  }
  // The engine's GL report and Qt's informational notices are for developers, not for users.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\ndefault.info=false"));
}

QString qtTranslationsDir() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QTranslator* installChineseTranslations(QCoreApplication& app, const QString& dir) {
  QTranslator* t = new QTranslator(&app);
  if (!t->load(QStringLiteral("qtbase_zh_CN"), dir)) {
    delete t;
    t = new StandardButtonTexts(&app);
  }
  QCoreApplication::installTranslator(t);
  return t;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QString file = QStringLiteral(":/vesk/icons/vesk-%1.png").arg(size);
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon;
}

void setUpDesktop(QApplication& app) {
  if (glIntegrationSetHere) qunsetenv(kGlIntegrationEnv);
  // The program ends through its own exit paths only. Without this, answering a message box
  // while the main window sits in the tray would end the whole program.
  QApplication::setQuitOnLastWindowClosed(false);
  // Without Qt's catalogue the built-in button texts stand in: nothing to report.
  installChineseTranslations(app, qtTranslationsDir());
  QApplication::setWindowIcon(programIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("vesk"));
}

}  // namespace vesk::qt
