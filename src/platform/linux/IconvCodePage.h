#pragma once
#include "platform/CodePage.h"

namespace vesk::platform {

// Code page 936 through iconv (GBK; GB18030 decoding accepted for bytes GBK lacks).
class IconvCodePage : public CodePage {
 public:
  std::string toAnsi(std::string_view utf8) const override;
  std::string fromAnsi(std::string_view ansi) const override;
};

}  // namespace vesk::platform
