#pragma once
// The program's debug log: one line "[<source>] <message>" on stderr when the environment
// variable VESK_DEBUG is set (and not empty), else nothing. For what the user need not see but a
// developer may ask about: failures the program goes on after. The backends log through it too.
#include <string_view>

namespace vesk::common {

void debugLog(std::string_view message, std::string_view source = "vesk");

}  // namespace vesk::common
