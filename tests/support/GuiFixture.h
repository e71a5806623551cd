#pragma once
// Window tests of the Qt skin, offscreen: the window fixture on the Qt loop, with the skin bound
// and the program started as verudov starts it. For the gui test program only (it links Qt).
#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>

#include "app/FrmLogin.h"
#include "app/Program.h"
#include "qt/QtLoop.h"
#include "qt/QtSkin.h"
#include "support/AppDoubles.h"
#include "support/WindowFixture.h"

namespace vesk::test {

// Qt's application object: made once for the whole test program (whichever test asks first) and
// never destroyed (tearing Qt down after main() races the test framework's own exit).
inline QApplication& qtApp() {
  static int argc = 1;
  static char arg0[] = "vesk_gui_tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication* app = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Where the tests leave their screenshots: build/artefacts.
inline std::string artefactDir() {
  const std::string d = binDir() + "/../artefacts";
  std::filesystem::create_directories(d);
  return d;
}

// Comes first among the fixture's bases: the Qt loop needs the application object.
struct WithQtApp {
  WithQtApp() { qtApp(); }
};

struct GuiFixture : WithQtApp, WindowFixtureOn<qt::QtLoop> {
  qt::QtSkin skin;
  std::unique_ptr<app::Program> program;

  // The start-up repair does nothing here; the skin is bound.
  void SetUp() override {
    WindowFixtureOn::SetUp();
    scriptRepair(*ctx);
    ctx->skin = &skin;
  }
  void TearDown() override {
    program.reset();
    ctx.reset();
  }
  // verudov.cfg holds cfg; the program starts.
  void start(const std::string& cfg) {
    writeFile(prog + "verudov.cfg", cfg);
    program = std::make_unique<app::Program>(*ctx);
    ASSERT_EQ(program->start(), app::StartResult::Ran);
  }
  // Real time: the update stand-in closes after 500 ms and init runs on the next 1 s tick.
  bool waitForInit() {
    for (int i = 0; i < 50 && !ctx->FrmLogin->initDone(); ++i) loop.waitMessages(100);
    return ctx->FrmLogin->initDone();
  }
};

}  // namespace vesk::test
