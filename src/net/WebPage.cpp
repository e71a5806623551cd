/*
 * Fetches a page and its images within size and count limits and turns the page into UTF-8.
 * resolveUrl is built from the address helpers: schemeOf, parseWeb, cleanRef, removeDotSegments
 * and escapeAddress. imageSources and declaredCharset are built from the markup helpers:
 * readAttributes, decodeReferences and findNoCase. fetchWebPage checks the address, gets the page
 * and decodes it through decodePage. It then walks imageSources in order, resolves each source
 * against the page address, drops repeats, and fetches each image within the per-image and total
 * byte budgets.
 */
#include "net/WebPage.h"

#include <algorithm>
#include <set>

#include "common/Text.h"
#include "platform/CodePage.h"

namespace vesk::net {

namespace {

using common::isHtmlSpace;
using common::lowerAscii;

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// ---- addresses ----

struct Parsed {
  std::string scheme;     // lower case
  std::string authority;  // without the leading "//"
  std::string path;
  std::string query;  // with its "?", or empty
};

// The scheme of ref (lower case) when it starts with one ("x:" where x is a scheme name).
std::string schemeOf(std::string_view ref) {
  if (ref.empty() || !isAlpha(ref[0])) return {};
  for (std::size_t i = 1; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c == ':') return lowerAscii(ref.substr(0, i));
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// An absolute web address taken apart; false when it is none.
bool parseWeb(std::string_view url, Parsed& out) {
  const std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") return false;
  // The size plus one skips the colon, so rest starts at the "//".
  std::string_view rest = url.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The authority ends at the first "/", "?" or "#"; min turns npos into the end of the text.
  const std::size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
  out.scheme = scheme;
  out.authority = std::string(rest.substr(0, authEnd));
  rest.remove_prefix(authEnd);
  // The fragment is cut off before path and query are split, so a "?" inside the fragment is never
  // taken for a query.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = std::min(rest.find('?'), rest.size());
  out.path = std::string(rest.substr(0, q));
  out.query = std::string(rest.substr(q));
  // The host is what is left of the authority without user information and port.
  std::string_view host = out.authority;
  // Everything up to the last "@" is user information.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bracketed literal such as "[::1]:80" needs its "]" and more than "[]"; its port is not
  // looked at.
  if (!host.empty() && host[0] == '[') return host.find(']') != std::string_view::npos && host.size() > 2;
  // "h.example:8080" leaves "h.example"; ":80" leaves nothing and is refused.
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    // Example "/a/b/../c": "/a" and "/b" are appended, then "/../c" becomes "/c" and drops "/b"
    // from out, and "/c" is appended, giving "/a/c".
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Only "/." goes; the slash stays for the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      // Removes the last segment with its slash; when out has no slash it is emptied.
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment runs from its leading "/" to the next one, or to the end.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      next = std::min(next, in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Percent-encodes what may not stand in an address as it is; "%" itself is left alone (the page
// may have encoded already).
std::string escapeAddress(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Each byte of a multi-byte character is encoded on its own: "é" (C3 A9) becomes "%C3%A9".
    if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' ||
        ch == '`' || ch == '{' || ch == '|' || ch == '}') {
      out += '%';
      // High nibble first, then low.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Blanks and controls around an address go; tabs and line breaks inside it too.
std::string cleanRef(std::string_view ref) {
  ref = common::trimWith(ref, common::isControlOrSpace);
  std::string out;
  out.reserve(ref.size());
  for (char c : ref)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // Browsers read "\" as "/" before the query.
  const std::size_t end = std::min(out.find_first_of("?#"), out.size());
  // Only up to the first "?" or "#": "a\b?x\y" becomes "a/b?x\y".
  std::replace(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  return out;
}

std::string joinParsed(const Parsed& p) {
  return p.scheme + "://" + p.authority + (p.path.empty() ? "/" : p.path) + p.query;
}

// ---- markup ----

void appendUtf8(std::string& out, std::uint32_t cp) {
  // Zero, values beyond U+10FFFF and surrogates become U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example 0xE9: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character references of an attribute value: the five named ones and numeric ones; any
// other "&" stays as it is.
std::string decodeReferences(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] != '&') {
      out += v[i++];
      continue;
    }
    const std::size_t semi = v.find(';', i);
    // Without a ";" the body is empty, matches nothing, and the "&" is kept.
    const std::string_view body =
        semi == std::string_view::npos ? std::string_view() : v.substr(i + 1, semi - i - 1);
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& [name, c] : kNamed)
      if (body == name) {
        out += c;
        done = true;
      }
    // At most 8 characters keeps cp within 32 bits: at most 7 hex or 7 decimal digits. "&#x41;"
    // and "&#65;" both give "A".
    if (!done && body.size() >= 2 && body.size() <= 8 && body[0] == '#') {
      const bool hex = body[1] == 'x' || body[1] == 'X';
      std::string_view digits = body.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool valid = !digits.empty();
      for (char c : digits) {
        int d = isDigit(c)                                              ? c - '0'
                : (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f') ? lowerAscii(c) - 'a' + 10
                                                                        : -1;
        if (d < 0) valid = false;
        // After the first bad digit cp stops growing and the reference stays undecoded.
        cp = valid ? cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d) : cp;
      }
      if (valid) {
        appendUtf8(out, cp);
        done = true;
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Only the "&" is consumed; the rest of the would-be reference is copied as plain text on
      // the next rounds.
      out += '&';
      ++i;
    }
  }
  return out;
}

std::size_t findNoCase(std::string_view s, std::string_view what, std::size_t from) {
  // The bound i + what.size() <= s.size() lets a match start only where the whole of what still
  // fits.
  for (std::size_t i = from; i + what.size() <= s.size(); ++i)
    if (common::startsWithNoCase(s.substr(i), what)) return i;
  return std::string_view::npos;
}

struct Attribute {
  std::string name;  // lower case
  // Points into the html that was read, which must outlive the attribute.
  std::string_view value;
};

// The attributes of the tag whose name ends at i; i ends after the tag's ">" (or at the end).
std::vector<Attribute> readAttributes(std::string_view html, std::size_t& i) {
  std::vector<Attribute> attrs;
  const std::size_t n = html.size();
  while (i < n) {
    while (i < n && (isHtmlSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= n) break;
    if (html[i] == '>') {
      ++i;
      break;
    }
    const std::size_t nameStart = i;
    while (i < n && !isHtmlSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    Attribute a;
    a.name = lowerAscii(html.substr(nameStart, i - nameStart));
    if (i == nameStart) ++i;  // a stray "=": never stand still
    while (i < n && isHtmlSpace(html[i])) ++i;
    if (i < n && html[i] == '=') {
      ++i;
      while (i < n && isHtmlSpace(html[i])) ++i;
      if (i < n && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        // An unclosed quote makes the value run to the end of the text.
        const std::size_t end = std::min(html.find(quote, i), n);
        a.value = html.substr(i, end - i);
        i = end < n ? end + 1 : n;
      } else {
        // An unquoted value ends at a blank or ">".
        const std::size_t start = i;
        while (i < n && !isHtmlSpace(html[i]) && html[i] != '>') ++i;
        a.value = html.substr(start, i - start);
      }
    }
    attrs.push_back(std::move(a));
  }
  return attrs;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string mimeType(std::string_view contentType) {
  // "Text/HTML; charset=gbk" gives "text/html".
  return lowerAscii(contentType.substr(0, std::min(contentType.find(';'), contentType.size())));
}

std::string trimmedLower(std::string_view s) {
  return lowerAscii(common::trimWith(s, isHtmlSpace));
}

}  // namespace

bool isWebAddress(std::string_view url) {
  Parsed p;
  return parseWeb(url, p);
}

std::string resolveUrl(std::string_view base, std::string_view rawRef) {
  const std::string ref = cleanRef(rawRef);
  Parsed b;
  const std::string scheme = schemeOf(ref);
  // A reference with a scheme stands alone: it must be an http(s) address with a host, so
  // "mailto:x" gives empty, and base is not consulted.
  if (!scheme.empty()) {
    Parsed r;
    if (!parseWeb(ref, r)) return {};
    r.path = removeDotSegments(r.path);
    return escapeAddress(joinParsed(r));
  }
  if (!parseWeb(base, b)) return {};
  std::string_view rest = ref;
  rest = rest.substr(0, rest.find('#'));
  Parsed t;
  t.scheme = b.scheme;
  // "//cdn.example/a.png" takes the base's scheme and is resolved again as an absolute address.
  if (rest.substr(0, 2) == "//") {
    return resolveUrl(base, b.scheme + ":" + std::string(rest));
  }
  t.authority = b.authority;
  const std::size_t q = std::min(rest.find('?'), rest.size());
  const std::string_view path = rest.substr(0, q);
  const std::string_view query = rest.substr(q);
  if (path.empty()) {
    t.path = b.path;
    t.query = query.empty() ? b.query : std::string(query);
  } else if (path[0] == '/') {
    t.path = removeDotSegments(path);
    t.query = std::string(query);
  } else {
    // Base path "/dir/page.html" with "img/a.png" gives "/dir/img/a.png"; an empty base path
    // counts as "/".
    std::string merged = b.path.empty() ? "/" : b.path.substr(0, b.path.rfind('/') + 1);
    merged.append(path);
    t.path = removeDotSegments(merged);
    t.query = std::string(query);
  }
  Parsed check;
  std::string out = escapeAddress(joinParsed(t));
  // The escaped result is parsed again, and only a web address is returned.
  return parseWeb(out, check) ? out : std::string();
}

std::vector<std::string> imageSources(std::string_view html) {
  std::vector<std::string> out;
  const std::size_t n = html.size();
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    // An unclosed comment ends the scan.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && (isAlpha(html[j]) || isDigit(html[j]))) ++j;
    const std::string name = lowerAscii(html.substr(i + 1, j - i - 1));
    if (name.empty()) {
      i = j;
      continue;
    }
    // readAttributes leaves j after the tag's ">".
    auto attrs = readAttributes(html, j);
    if (name == "img") {
      for (const auto& a : attrs)
        if (a.name == "src") {
          // Only the first src of a tag counts.
          out.push_back(decodeReferences(a.value));
          break;
        }
    } else if (name == "script" || name == "style") {
      // Their text is no markup.
      const std::size_t end = findNoCase(html, "</" + name, j);
      j = end == std::string_view::npos ? n : end;
    }
    i = j;
  }
  return out;
}

std::string declaredCharset(std::string_view html) {
  // Only the first 4096 bytes are searched; a tag cut there is read up to that end.
  const std::string_view head = html.substr(0, 4096);
  std::size_t i = 0;
  while ((i = findNoCase(head, "<meta", i)) != std::string_view::npos) {
    std::size_t j = i + 5;
    for (const auto& a : readAttributes(head, j)) {
      if (a.name == "charset") return trimmedLower(a.value);
      if (a.name == "content") {
        const std::string v = lowerAscii(a.value);
        // A content of "text/html; charset=GB2312" gives "gb2312": quotes and blanks after "=" are
        // skipped, then letters, digits and "-_.:" are taken.
        const std::size_t at = v.find("charset=");
        if (at == std::string::npos) continue;
        std::size_t k = at + 8;
        while (k < v.size() && (v[k] == '"' || v[k] == '\'' || isHtmlSpace(v[k]))) ++k;
        std::size_t e = k;
        while (e < v.size() &&
               (isAlpha(v[e]) || isDigit(v[e]) || v[e] == '-' || v[e] == '_' || v[e] == '.' || v[e] == ':'))
          ++e;
        if (e > k) return v.substr(k, e - k);
      }
    }
    // The search goes on after the tag just read.
    i = j;
  }
  return {};
}

std::string decodePage(std::string_view bytes, std::string_view headerCharset,
                       const platform::CodePage& codePage) {
  // A byte-order mark decides before anything declared.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return platform::utf16leToUtf8(bytes.substr(2));
  std::string charset = trimmedLower(headerCharset);
  // The header's charset wins over the page's own declaration.
  if (charset.empty()) charset = declaredCharset(bytes);
  // "gbk" is decoded through codePage.
  if (charset.empty()) charset = platform::isValidUtf8(bytes) ? "utf-8" : "gbk";
  return decodeText(bytes, charset, codePage);
}

std::string pageFailedHtml(const std::string& url) {
  std::string html = "<p style=\"color:#666\">" + std::string(kPageFailedText);
  // The link is added only for a web address, its text escaped for the attribute.
  if (isWebAddress(url)) html += "（<a href=\"" + htmlEscape(url) + "\">" + kOpenInBrowserText + "</a>）";
  return html + "</p>";
}

WebPage fetchWebPage(const std::string& url, const PageLimits& limits, const platform::CodePage& codePage,
                     const std::shared_ptr<HttpCancel>& cancel) {
  WebPage page;
  page.url = url;
  // Refused before any request is made.
  if (!isWebAddress(url)) {
    page.error = "not a web address";
    return page;
  }
  HttpOptions options;
  options.connectTimeoutMs = limits.connectTimeoutMs;
  options.readTimeoutMs = limits.readTimeoutMs;
  options.maxBodyBytes = limits.maxPageBytes;
  options.cancel = cancel;
  const HttpResult r = HttpClient(options).get(url);
  if (!r.ok || r.status != 200) {
    // A transport failure gives the client's error text; any other status gives, for example,
    // "status 404".
    page.error = r.ok ? "status " + std::to_string(r.status) : r.errorText;
    return page;
  }
  const std::string type = mimeType(r.contentType);
  // A prefix test: rfind from position 0 matches only at the start.
  if (type.rfind("image/", 0) == 0) {
    // An address of a picture: the picture is the page.
    page.images.push_back({resolveUrl(url, url), r.body});
    page.html = "<img src=\"" + htmlEscape(url) + "\">";
    page.ok = true;
    return page;
  }
  if (type == "text/plain") {
    // Escaped and wrapped in pre, so the text shows as written and is never read as markup.
    page.html = "<pre>" + htmlEscape(decodePage(r.body, r.charset, codePage)) + "</pre>";
  } else if (type.empty() || type == "text/html" || type == "application/xhtml+xml") {
    page.html = decodePage(r.body, r.charset, codePage);
  } else {
    page.error = "not a page: " + type;
    return page;
  }
  page.ok = true;

  // Resolved addresses are compared, so "a.png" and "./a.png" are fetched once.
  std::set<std::string> seen;
  std::int64_t total = 0;
  int attempts = 0;
  for (const std::string& src : imageSources(page.html)) {
    // Attempts count requests, failed ones too; a cancel is seen only between images.
    if (attempts >= limits.maxImages || (cancel && cancel->cancelled())) break;
    const std::string address = resolveUrl(url, src);
    if (address.empty() || !seen.insert(address).second) continue;
    // Example with 1 MiB per image and 4 MiB in all: after 3.5 MiB, room is 0.5 MiB; at 4 MiB it
    // reaches 0 and the loop ends.
    const std::int64_t room = std::min(limits.maxImageBytes, limits.maxImageTotalBytes - total);
    if (room <= 0) break;
    ++attempts;
    HttpOptions io = options;
    io.maxBodyBytes = room;
    HttpResult img = HttpClient(io).get(address);
    // An image that does not arrive is left out: the page shows without it.
    if (!img.ok || img.status != 200) continue;
    // Only images that arrived count toward the total.
    total += static_cast<std::int64_t>(img.body.size());
    page.images.push_back({address, std::move(img.body)});
  }
  return page;
}

}  // namespace vesk::net
