#pragma once
// A web page for a panel that renders without a browser engine: the page fetched over HTTP(S)
// with the images it shows, every size and count bounded, its text decoded into UTF-8. Blocking:
// run it on a worker thread (PageLoader does).
//
// What is fetched: the page (status 200; text/html, text/plain, or an image, which is shown as
// the whole page), then the `src` of each `<img>` in the page, in order, each address once, only
// http and https addresses. Redirects are not followed (the HTTP layer never does). An image
// that fails or is too large is left out; the page still shows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/Http.h"

namespace vesk::platform {
class CodePage;
}

namespace vesk::net {

struct PageLimits {
  int connectTimeoutMs = 10000;
  int readTimeoutMs = 10000;  // longest silence of one request
  std::int64_t maxPageBytes = std::int64_t{1} << 20;
  int maxImages = 16;
  std::int64_t maxImageBytes = std::int64_t{1} << 20;       // one image
  std::int64_t maxImageTotalBytes = std::int64_t{4} << 20;  // all images together
};

struct PageImage {
  std::string url;  // absolute, as resolved against the page's address
  std::string bytes;
};

struct WebPage {
  bool ok = false;
  std::string error;  // why not ok, for diagnostics
  std::string url;
  std::string html;  // UTF-8
  std::vector<PageImage> images;
};

// Fetches url and its images within limits. A set cancel token ends it at once (the result is
// then not ok). codePage decodes GBK pages; it must outlive the call.
WebPage fetchWebPage(const std::string& url, const PageLimits& limits, const platform::CodePage& codePage,
                     const std::shared_ptr<HttpCancel>& cancel);

// ---- the pieces, for the view and the tests ----

// True for an absolute http:// or https:// address (scheme in any letter case) with a host.
bool isWebAddress(std::string_view url);
// ref resolved against base (an absolute http or https address), dot segments removed, the
// fragment dropped; blanks, controls, quotes, angle brackets and bytes beyond ASCII
// percent-encoded. Empty when the result would not be a web address (mailto:, javascript:,
// file:, data:, ...).
std::string resolveUrl(std::string_view base, std::string_view ref);
// The `src` values of the page's `<img>` elements in document order, character references
// decoded; comments are skipped.
std::vector<std::string> imageSources(std::string_view html);
// The charset a page declares in a `<meta charset>` or `<meta http-equiv content>` near its start
// (lower case; empty when none).
std::string declaredCharset(std::string_view html);
// The page's bytes in UTF-8: by the header's charset, else the page's own declaration, else UTF-8
// when the bytes are well-formed UTF-8, else code page 936.
std::string decodePage(std::string_view bytes, std::string_view headerCharset,
                       const platform::CodePage& codePage);
// What a panel shows instead of a page that could not be loaded: a short notice with a link that
// opens the address in the user's browser.
std::string pageFailedHtml(const std::string& url);

inline constexpr const char* kPageFailedText = "无法显示此页面";
inline constexpr const char* kOpenInBrowserText = "在浏览器中打开";

}  // namespace vesk::net
