#pragma once
// The one QApplication of a gui test process, made on first use and shared by every test file.
#include <unistd.h>
#include <QApplication>
#include <cstdlib>

namespace vesk::test {

inline QApplication& qtTestApp() {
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
