#pragma once
// The program without a display, for the terminal commands: the plain real-time loop, message
// boxes printed to a stream, the Linux platform, and app::Program driving the same windows the
// GUI shows.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/Program.h"
#include "common/AppState.h"
#include "platform/Platform.h"
#include "ui/Component.h"
#include "ui/Loops.h"
#include "ui/Services.h"

namespace vesk::cli {

// How the update offer (the Yes/No box captioned "有文件需要更新！") is answered.
enum class UpdateAnswer {
  Auto,  // Ask when stdin is a terminal, No otherwise
  Ask,   // print the question, read y/n from the input stream
  Yes,
  No,
};

// A message box's text goes to the stream, one box per line; a Yes/No question is answered No
// (a terminal command never agrees to anything it was not asked on its command line). The one
// exception is the update offer, answered by `update` and printed to the update stream with the
// rest of the update's conversation.
class PrintingDialogs : public ui::Dialogs {
 public:
  explicit PrintingDialogs(std::ostream& out);
  PrintingDialogs(std::ostream& out, std::ostream& updateOut, std::istream& in);
  ui::MsgResult messageBox(const ui::MessageBoxRequest& request) override;
  std::vector<std::string> shown;  // the texts, in order
  UpdateAnswer update = UpdateAnswer::No;
  // Called once the update offer has been answered.
  std::function<void()> onUpdateAnswered;

 private:
  bool askYesNo(const std::string& question);
  std::ostream& out_;
  std::ostream& updateOut_;
  std::istream* in_ = nullptr;
};

// Shows the update window on the terminal: each file's progress (a line at most every 10 %) and
// the status texts, the final result among them.
class TerminalSkin : public app::Skin {
 public:
  explicit TerminalSkin(std::ostream& out) : out_(out) {}
  void updateCreated(app::TFrmUpdate& window) override;

 private:
  void statusChanged(app::TFrmUpdate& window);
  void progressChanged(app::TFrmUpdate& window);
  std::ostream& out_;
  std::string file_;                      // the file being updated; empty outside a file's transfer
  int lastPercent_ = -1;                  // last percentage printed for it
  std::vector<ui::Connection> watching_;  // of the update window's status and bar
};

// How long the update step may take before the command stops it, as "终止更新" would: counted
// from the start, and afresh from the answer to the offer (the time a person takes to answer is
// not the update's). Half an hour: two of the largest files at their own limit of 15 minutes.
inline constexpr int kUpdateLimitSeconds = 1800;
inline constexpr int kUpdateLimitMaxSeconds = 86400;

struct HeadlessOptions {
  std::string programDir;  // empty: the program file's own directory
  UpdateAnswer update = UpdateAnswer::Auto;
  int updateLimitMs = kUpdateLimitSeconds * 1000;
};

// Takes --update=yes|no (or --update yes|no) into opts.update and --update-limit=SECONDS into
// opts.updateLimitMs. False, after saying why on stderr, for a value that is not allowed; absent
// options leave opts as it was.
bool takeUpdateOption(std::vector<std::string>& args, HeadlessOptions& opts);
// For --help texts.
inline constexpr const char* kUpdateOptionHelp =
    "  --update=yes|no   answer the update offer (\"有文件需要更新！\"); default: ask when stdin\n"
    "                    is a terminal, no otherwise. The update check, its question, each\n"
    "                    file's progress and the result are written to stderr.\n"
    "  --update-limit=SECONDS\n"
    "                    stop the update (as \"终止更新\" does) when it has not finished after\n"
    "                    SECONDS, counted from the start and again from the answer to the offer;\n"
    "                    1 to 86400, default 1800. The login goes on.\n";

// --user U with --password P or --password-stdin.
struct Credentials {
  std::optional<std::string> user, password;
  bool fromStdin = false;
  // A user and exactly one way to give the password.
  bool complete() const { return user.has_value() && password.has_value() != fromStdin; }
  // With --password-stdin: the first line of stdin (a trailing CR dropped) becomes the password.
  void readPassword();
};
Credentials takeCredentials(std::vector<std::string>& args, bool& error);

class Headless {
 public:
  // Message boxes go to out; the update's conversation goes to updateOut and its question is
  // answered from in.
  Headless(const HeadlessOptions& options, std::ostream& out);
  Headless(const HeadlessOptions& options, std::ostream& out, std::ostream& updateOut, std::istream& in);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // The process start: single instance, the login window (and its update window).
  app::StartResult start();
  // Pumps the loop (waiting, not spinning) until pred() holds, the application has ended, or maxMs
  // have passed. True when pred() held.
  bool runUntil(const std::function<bool()>& pred, int maxMs);
  // Until the login window is ready for input; false when the program ended first (or never got
  // there within maxMs of the end of the update step, which the update limit bounds).
  bool waitLoginReady(int maxMs);
  // The normal way out once the application has been told to end: the rest of the loop, then the
  // exit routines.
  void finish();
  // The process start through the login click. 0 when the main window exists; otherwise the
  // command's exit status, with the program ended the normal way and the reason printed.
  int startAndLogIn(const Credentials& credentials, int readyLimitMs);

  ui::PlainLoop loop;
  PrintingDialogs dialogs;
  ui::Application app;
  // After the loop: the emulated dial-up service's threads post into it, and the bundle joins
  // them when it goes.
  std::unique_ptr<platform::PlatformBundle> platform;
  common::AppState state;
  TerminalSkin skin;
  std::unique_ptr<app::AppContext> ctx;
  std::unique_ptr<app::Program> program;

 private:
  // (Re)arms the update limit; on expiry the update is stopped as its skip button stops it.
  void armUpdateLimit();
  void updateLimitReached();
  int updateLimitMs_;
  ui::TimerId updateLimitTimer_ = 0;
  std::ostream& updateOut_;
};

}  // namespace vesk::cli
