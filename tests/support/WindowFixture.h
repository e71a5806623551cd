#pragma once
// What every window test starts from: a program directory and a temporary directory of its own,
// the fake platform pointing at them, scripted message boxes and the application context. The
// loop is the virtual one (WindowFixture) or, for the Qt skin, the Qt loop (GuiFixture).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/AppContext.h"
#include "common/AppState.h"
#include "os/fake/FakePlatform.h"
#include "support/FakeUi.h"
#include "support/TestSupport.h"
#include "ui/Loops.h"

namespace vesk::test {

template <class Loop>
struct WindowFixtureOn : ::testing::Test {
  TempDir dir;
  std::string prog = dir.str() + "/prog/";  // with its trailing separator, as the program sees it
  std::string temp = dir.str() + "/tmp";
  std::string work = test::workDirIn(temp);  // the program's own directory inside temp
  platform::fake::FakePlatform fp;
  Loop loop;
  ScriptedDialogs dialogs;
  ui::Application app{loop, dialogs};
  common::AppState state;
  std::unique_ptr<app::AppContext> ctx;

  void SetUp() override {
    std::filesystem::create_directories(prog);
    std::filesystem::create_directories(temp);
    std::filesystem::create_directory(work);
    std::filesystem::permissions(work, std::filesystem::perms::owner_all);
    fp.env.vars["temp"] = temp;
    fp.env.programDirValue = prog;
    fp.env.workingDirValue = prog;
    ctx = std::make_unique<app::AppContext>(app, fp.view(), state);
  }
};

struct WindowFixture : WindowFixtureOn<ui::VirtualLoop> {};

}  // namespace vesk::test
