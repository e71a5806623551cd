#pragma once
// The program's debug log: one line on stderr when the environment variable VESK_DEBUG is set
// (and not empty), else nothing. For what the user need not see but a developer may ask about:
// failures the program goes on after.
#include <string_view>

namespace vesk::common {

void debugLog(std::string_view message);

}  // namespace vesk::common
