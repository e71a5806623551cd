#pragma once
#include "platform/CodePage.h"

namespace vesk::platform {

// Code page 936 through iconv (GBK; GB18030 decoding accepted for bytes GBK lacks).
class IconvCodePage : public CodePage {
 public:
  std::string toAnsi(std::string_view utf8) const override;
  std::string fromAnsi(std::string_view ansi) const override;
  // Any character set iconv knows by that name.
  std::optional<std::string> decode(std::string_view bytes, std::string_view charset) const override;
};

}  // namespace vesk::platform
