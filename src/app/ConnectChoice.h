#pragma once
// The choice a connect starts from, made in the main window as a user makes it: the server's row,
// the link mode's radio button, the acceleration mode's. For the front ends that connect on a
// command line (`vesk connect`, `verudov --connect`).
#include <optional>
#include <string>

#include "ui/Controls.h"

namespace vesk::app {

class TFrmMain;

struct LinkModeButton {
  const char* name;  // as the radio button's caption and LinkMode have it
  ui::RadioButton TFrmMain::*button;
};

// The link mode of that name, without regard to case; null when there is none.
const LinkModeButton* LinkModeNamed(const std::string& name);
// The names of every link mode, for a usage text: "PPTP, L2TP, OpenVPN-TCP or OpenVPN-UDP".
std::string LinkModeNames();

struct Choice {
  enum Result { Done, NoSuchServer, ServerClosed, ModeNotOffered };
  Result result = Done;
  // Why not: the servers there are, or the link modes the server offers.
  std::string why;
  bool done() const { return result == Done; }
};

// Selects the server whose row is captioned `server`, clicks the radio button of `mode` (null:
// the one the window preselected) and, when `global` is given, the acceleration mode's (true:
// 全局加速, false: 海外加速). Nothing is clicked for a choice that is refused.
Choice ChooseServer(TFrmMain& main, const std::string& server, const LinkModeButton* mode,
                    std::optional<bool> global);

}  // namespace vesk::app
