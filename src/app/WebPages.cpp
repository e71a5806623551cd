#include "app/WebPages.h"

namespace vesk::app {

bool openWebPage(AppContext& ctx, const std::string& url) {
  if (ctx.platform.processes->shellExecute(
          {"open", "Explorer.exe", "\"" + url + "\"", "", platform::ShowCommand::ShowNormal}))
    return true;
  ctx.app.dialogs().messageBox(
      {kMsgOpenPageFailed + url, ctx.app.title, ui::MsgButtons::Ok, ui::MsgIcon::Info});
  return false;
}

}  // namespace vesk::app
