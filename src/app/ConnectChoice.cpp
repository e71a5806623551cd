/*
 * Links each link-mode name to its radio button in the main window and makes the connect choice
 * there as a user would. ChooseServer selects the server's row, then clicks the mode's button,
 * then the acceleration mode's button, and stops at the first refusal with a reason.
 */
#include "app/ConnectChoice.h"

#include "app/FrmMain.h"
#include "common/Text.h"

namespace vesk::app {

namespace {

// The table's order is the order the refusal messages list the modes in.
constexpr LinkModeButton kLinkModes[] = {{"PPTP", &TFrmMain::RdPPTP},
                                         {"L2TP", &TFrmMain::RdL2TP},
                                         {"OpenVPN-TCP", &TFrmMain::RdOpenVPNTCP},
                                         {"OpenVPN-UDP", &TFrmMain::RdOpenVPNUDP}};

}  // namespace

const LinkModeButton* LinkModeNamed(const std::string& name) {
  for (const auto& m : kLinkModes)
    if (common::equalsNoCase(name, m.name)) return &m;
  return nullptr;
}

std::string LinkModeNames() {
  return "PPTP, L2TP, OpenVPN-TCP or OpenVPN-UDP";
}

Choice ChooseServer(TFrmMain& main, const std::string& server, const LinkModeButton* mode,
                    std::optional<bool> global) {
  auto& list = main.ListServer;
  int row = -1;
  // The loop stops at the first exact caption match, so duplicate captions resolve to the first
  // row.
  for (int r = 0; r < list.count() && row < 0; ++r)
    if (list.item(r).caption == server) row = r;
  if (row < 0) {
    std::string why = "no server '" + server + "'; there are:";
    for (int r = 0; r < list.count(); ++r) why += (r ? ", " : " ") + list.item(r).caption;
    return {Choice::NoSuchServer, why};
  }
  list.select(row);
  // A server that is not recorded as selected after its row is selected counts as closed; the row
  // stays selected.
  if (main.context().state.SelectedServerName != server)
    return {Choice::ServerClosed, "the server '" + server + "' is closed"};
  // The window shows the buttons of the link modes the server offers.
  if (mode == nullptr)
    for (const auto& m : kLinkModes)
      if (m.name == main.LinkMode) mode = &m;
  if (mode == nullptr) return {Choice::ModeNotOffered, "the server '" + server + "' offers no link mode"};
  ui::RadioButton& button = main.*(mode->button);
  if (!button.visible()) {
    std::string why = "the server '" + server + "' does not offer " + mode->name + "; it offers:";
    bool any = false;
    for (const auto& m : kLinkModes)
      if ((main.*(m.button)).visible()) {
        why += (any ? ", " : " ") + std::string(m.name);
        any = true;
      }
    // With only PPTP and L2TP visible, the reason ends "it offers: PPTP, L2TP"; with no button
    // visible, it ends " none".
    return {Choice::ModeNotOffered, why + (any ? "" : " none")};
  }
  button.click();
  // Without a value, no acceleration button is clicked.
  if (global) (*global ? main.RB_jsmode_qjjs : main.RB_jsmode_hwjs).click();
  return {};
}

}  // namespace vesk::app
