#pragma once
// Opening the service's web pages in the user's browser.
#include <string>

#include "app/AppContext.h"

namespace vesk::app {

inline constexpr const char* kMsgOpenPageFailed = "无法打开浏览器，请在浏览器中打开以下网址：\r\n";

// Asks the shell to open `url` ("Explorer.exe" with the address in quotes, shown normally). When
// nothing could be started (no browser opener on this desktop) the address is shown in a message
// box so that the user can open it by hand: the failure is reported there.
void openWebPage(AppContext& ctx, const std::string& url);

}  // namespace vesk::app
