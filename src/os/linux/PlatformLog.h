#pragma once
// Debug log of the platform backends: one line on stderr when VESK_DEBUG is set, else nothing.
#include <string_view>

namespace vesk::platform {

void platformLog(std::string_view message);

}  // namespace vesk::platform
