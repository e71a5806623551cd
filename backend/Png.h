#pragma once
// Small pictures for the service's pages, drawn in code and written as PNG (stored, not
// compressed: they are a few kilobytes).
#include <cstdint>
#include <string>

namespace vesk::backend {

// Width x height RGB pixels, row by row, three bytes each.
std::string encodePng(int width, int height, const std::string& rgb);

// The notice page's picture: a 48 x 48 loudspeaker badge, blue on white.
std::string noticeImage();
inline constexpr const char* kNoticeImagePath = "/images/notice.png";

}  // namespace vesk::backend
