#pragma once
#include <string>
#include <string_view>

namespace vesk::backend {

// UTF-8 -> GBK (code page 936), the encoding the client's peers use. A character GBK cannot
// hold becomes '?'.
std::string utf8ToGbk(std::string_view utf8);

}  // namespace vesk::backend
