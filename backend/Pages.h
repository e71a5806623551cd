#pragma once
// The service's web pages the client links to or embeds. UTF-8 HTML.
#include <string>

namespace vesk::backend {

std::string homePage();
std::string registerPage();
std::string lostPasswordPage();
std::string orderPage();
// Shown in the client's embedded panels (732 x 57 and 330 x 318, no scroll bars): sized to fit.
std::string bannerPage();
std::string noticePage();

}  // namespace vesk::backend
