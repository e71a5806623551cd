#include "app/WebPages.h"

namespace vesk::app {

void openWebPage(AppContext& ctx, const std::string& url) {
  if (ctx.platform.processes->shellExecute(
          {"open", "Explorer.exe", "\"" + url + "\"", "", platform::ShowCommand::ShowNormal}))
    return;
  // An Ok box: its answer says nothing.
  (void)ctx.app.dialogs().messageBox(
      {kMsgOpenPageFailed + url, ctx.app.title, ui::MsgButtons::Ok, ui::MsgIcon::Info});
}

}  // namespace vesk::app
