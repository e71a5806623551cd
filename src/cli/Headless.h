#pragma once
// The program without a display, for the terminal commands: the plain real-time loop, message
// boxes printed to a stream, the Linux platform, and app::Program driving the same windows the
// GUI shows.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/Program.h"
#include "common/AppState.h"
#include "platform/Platform.h"
#include "ui/Loops.h"
#include "ui/Services.h"

namespace vesk::cli {

// A message box's text goes to the stream, one box per line; a Yes/No question is answered No
// (a terminal command never agrees to anything it was not asked on its command line).
class PrintingDialogs : public ui::Dialogs {
 public:
  explicit PrintingDialogs(std::ostream& out) : out_(out) {}
  ui::MsgResult messageBox(const ui::MessageBoxRequest& request) override;
  std::vector<std::string> shown;  // the texts, in order

 private:
  std::ostream& out_;
};

struct HeadlessOptions {
  std::string programDir;  // empty: the program file's own directory
};

class Headless {
 public:
  explicit Headless(const HeadlessOptions& options, std::ostream& out);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // The process start: single instance, the login window (and its update window).
  app::StartResult start();
  // Pumps the loop (waiting, not spinning) until pred() holds, the application has ended, or maxMs
  // have passed. True when pred() held.
  bool runUntil(const std::function<bool()>& pred, int maxMs);
  // Until the login window is ready for input; false when the program ended first (or never got
  // there within maxMs).
  bool waitLoginReady(int maxMs);
  // The normal way out once the application has been told to end: the rest of the loop, then the
  // exit routines.
  void finish();

  ui::PlainLoop loop;
  PrintingDialogs dialogs;
  ui::Application app;
  std::unique_ptr<platform::PlatformBundle> platform;
  common::AppState state;
  std::unique_ptr<app::AppContext> ctx;
  std::unique_ptr<app::Program> program;
};

}  // namespace vesk::cli
