#pragma once
// The one QApplication of the gui tests (every test file of the binary shares it).
#include <QApplication>
#include <unistd.h>

#include <cstdlib>

namespace vesk::test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char arg0[] = "vesk_gui_tests";
  static char* argv[] = {arg0, nullptr};
  // Never destroyed: tearing Qt down after main() races the test framework's own exit.
  static QApplication* app = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vesk::test
