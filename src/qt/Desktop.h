#pragma once
// How the GUI meets the desktop: web panels that render in software and keep the terminal quiet,
// Qt's own dialog texts in Chinese, the program's icon, and an application that ends only when
// the program ends it (never because its last visible window closed).
#include <string>
#include <vector>

class QApplication;
class QCoreApplication;
class QIcon;
class QString;
class QTranslator;

namespace vesk::qt {

// The arguments the QApplication is built with: the program name, then the web engine's switches
// for panels of static pages (no GPU, software compositing). The engine reads them from the
// application's arguments, so they do not pass on to programs started from here (the user's
// browser). QTWEBENGINE_CHROMIUM_FLAGS, when set, replaces them.
class QtArguments {
 public:
  explicit QtArguments(const char* program);
  QtArguments(const QtArguments&) = delete;
  QtArguments& operator=(const QtArguments&) = delete;
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// Before the QApplication exists: Qt Quick (under the web views) renders in software, and the
// web engine's start-up report and notices stay off the terminal (QT_LOGGING_RULES still wins).
void prepareDesktop();

// Once the QApplication exists: Chinese dialog texts, the program's icon for every window and the
// tray, the desktop entry's name, and no quitting when the last visible window closes.
void setUpDesktop(QApplication& app);

// Installs Qt's own Chinese catalogue from `dir` so that the standard buttons read 是(&Y), 否(&N),
// 确定 … as on a Chinese desktop. Without the catalogue the standard buttons get the same texts
// from a small built-in table. Returns the installed translator (owned by `app`); its filePath()
// names Qt's catalogue when that was loaded and is empty for the built-in table.
QTranslator* installChineseTranslations(QCoreApplication& app, const QString& dir);
// Qt's translations directory.
QString qtTranslationsDir();

// The program's icon (built into the program), null when the build had no icon tool.
QIcon programIcon();

}  // namespace vesk::qt
