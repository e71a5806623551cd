// What the light panel reads from a page: the pictures it names, its declared character set, its
// text, and every address resolved against the page. A resolved address is a web address that can
// stand as one quoted argument, or nothing.
// Input: the page's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "net/WebPage.h"
#include "os/linux/IconvCodePage.h"

using namespace vesk;

namespace {

bool safeArgument(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '"')
      return false;
  return true;
}

void checkAddress(const std::string& base, std::string_view ref) {
  const std::string url = net::resolveUrl(base, ref);
  if (url.empty()) return;
  fuzz::check(net::isWebAddress(url), "a resolved address is a web address");
  fuzz::check(safeArgument(url), "a resolved address has no blank, control or quote");
  fuzz::check(net::resolveUrl(url, url) == url, "resolving is idempotent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::IconvCodePage codePage;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string base = "http://198.18.0.1:8080/a/b/page.html?x=1";

  net::declaredCharset(bytes);
  const std::string html = net::decodePage(bytes, "", codePage);
  for (const std::string& src : net::imageSources(html)) checkAddress(base, src);
  // The input as an address of its own, relative and as a base.
  checkAddress(base, bytes);
  checkAddress(std::string(bytes), "x/../y.png");
  net::pageFailedHtml(std::string(bytes));
  return 0;
}
