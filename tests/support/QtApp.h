#pragma once
// The one QApplication of a Qt test program (whichever test asks first makes it).
#include <QApplication>

namespace vesk::test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char arg0[] = "vesk_gui_tests";
  static char* argv[] = {arg0, nullptr};
  // Never destroyed: tearing Qt down after main() races the test framework's own exit.
  static QApplication* app = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace vesk::test
