#include "net/RoutePlan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>

#include "common/ProfileFile.h"
#include "common/Text.h"
#include "net/RouteJournal.h"
#include "platform/CodePage.h"
#include "ui/MessageLoop.h"

namespace vesk::net {

namespace {

// The text of the mode's list: after the first exact header, up to the next "[".
std::string_view listText(std::string_view text, std::string_view accelMode) {
  std::string header(1, '[');  // appended piecewise: GCC 12 warns falsely on "[" + string at -O3
  header.append(accelMode).push_back(']');
  if (auto at = text.find(header); at != std::string_view::npos) text.remove_prefix(at + header.size());
  if (auto end = text.find('['); end != std::string_view::npos) text = text.substr(0, end);
  return text;
}

// Lines end in CR LF, LF or CR.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  const std::size_t n = text.size();
  std::size_t start = 0;
  while (start < n) {
    std::size_t brk = start;
    while (brk < n && text[brk] != '\n' && text[brk] != '\r') ++brk;  // find_first_of is far slower
    fn(text.substr(start, brk - start));
    start = brk + ((brk + 1 < n && text[brk] == '\r' && text[brk + 1] == '\n') ? 2 : 1);
  }
}

std::optional<RouteDest> parseLine(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || common::isControlOrSpaceOnly(line)) return std::nullopt;
  return RouteDest{line.substr(0, eq), line.substr(eq + 1)};
}

using BatchFn = std::function<std::vector<std::uint32_t>(std::span<const RouteDest>)>;
using ListFn = std::function<void(std::span<const RouteDest>)>;

// Hands the mode's list to the IP helper in batches and lets the window run between them;
// before sees the whole list that will be sent.
RoutePlanResult applyList(std::string_view text, std::string_view accelMode, ui::MessageLoop& loop,
                          const BatchFn& send, const ListFn& before = {}) {
  RoutePlanResult result;
  const std::string_view list = listText(text, accelMode);
  std::vector<RouteDest> routes;
  routes.reserve(list.size() / 24);  // about one line per two dozen characters
  forEachLine(list, [&routes](std::string_view line) {
    if (auto r = parseLine(line)) routes.push_back(*r);
  });
  result.lines = routes.size();
  // A text that is no address would become a route to 255.255.255.255: leave such lines out.
  std::erase_if(routes, [](const RouteDest& r) { return !IsDottedQuad(r.dest) || !IsDottedQuad(r.mask); });
  result.skipped = result.lines - routes.size();
  if (before) before(routes);
  for (std::size_t first = 0; first < routes.size(); first += kRouteBatch) {
    const std::size_t n = std::min(kRouteBatch, routes.size() - first);
    // Refusals are expected (a route that exists already) and change nothing for the others.
    for (auto code : send(std::span(routes).subspan(first, n)))
      if (code != platform::kNoError) ++result.refused;
    ++result.batches;
    loop.processMessages();
  }
  return result;
}

// Code page 936 keeps every ASCII byte that does not follow a lead byte as it is, so only the
// runs holding multi-byte characters need the converter: a list of thousands of addresses is
// copied, not converted.
std::string decodeAnsi(const platform::CodePage& codePage, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.substr(i, j - i));
    i = j;
    // A lead byte takes the next byte with it, whatever that is (a trail byte may look ASCII).
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) >= 0x80) j += 2;
    j = std::min(j, bytes.size());
    if (j > i) out += codePage.fromAnsi(bytes.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string ReadRouteFileText(const platform::CodePage& codePage, const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return {};
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return {};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  auto startsWith = [&bytes](std::string_view bom) { return bytes.compare(0, bom.size(), bom) == 0; };
  if (startsWith("\xFF\xFE")) return platform::utf16leToUtf8(std::string_view(bytes).substr(2));
  if (startsWith("\xFE\xFF")) {
    std::string le = bytes.substr(2);
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
    return platform::utf16leToUtf8(le);
  }
  if (startsWith("\xEF\xBB\xBF")) return bytes.substr(3);
  return decodeAnsi(codePage, bytes);
}

std::vector<std::string> SelectRouteList(std::string_view text, std::string_view accelMode) {
  std::vector<std::string> lines;
  forEachLine(listText(text, accelMode), [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::vector<RouteDest> ParseRouteLines(const std::vector<std::string>& lines) {
  std::vector<RouteDest> routes;
  routes.reserve(lines.size());
  for (const auto& line : lines)
    if (auto r = parseLine(line)) routes.push_back(*r);
  return routes;
}

std::string ReadRouteMethod(const platform::CodePage& codePage, const std::string& path,
                            const std::string& accelMode) {
  return common::ProfileFile(path, codePage).readString(kModeSection, accelMode, "");
}

RoutePlanResult changeRoutetable(platform::IpHelper& ip, ui::MessageLoop& loop,
                                 const platform::CodePage& codePage, const std::string& routePath,
                                 const std::string& accelMode, const std::string& routeMethod,
                                 const std::string& routeGateway, std::uint32_t routeIfIndex,
                                 std::uint32_t& routeMetric, RouteJournal* journal) {
  if (routeMethod == kAllToRemoteGW) return {};
  const std::string text = ReadRouteFileText(codePage, routePath);
  GetIfMetric(ip, routeIfIndex, routeMetric);
  const std::uint32_t metric = routeMetric;
  return applyList(
      text, accelMode, loop,
      [&](std::span<const RouteDest> batch) {
        return AddRoutes(ip, batch, routeGateway, routeIfIndex, metric);
      },
      [&](std::span<const RouteDest> list) {
        if (journal) journal->noteRoutes(routeGateway, routeIfIndex, list);
      });
}

RoutePlanResult RecoveryRoutetable(platform::IpHelper& ip, ui::MessageLoop& loop,
                                   const platform::CodePage& codePage, const std::string& routePath,
                                   const std::string& accelMode, const std::string& routeMethod,
                                   const std::string& routeGateway, std::uint32_t routeIfIndex,
                                   RouteJournal* journal) {
  if (routeMethod == kAllToRemoteGW) return {};
  RoutePlanResult result = applyList(
      ReadRouteFileText(codePage, routePath), accelMode, loop,
      [&](std::span<const RouteDest> batch) { return DeleteRoutes(ip, batch, routeGateway, routeIfIndex); });
  if (journal) journal->forgetRoutes(routeGateway, routeIfIndex);
  return result;
}

}  // namespace vesk::net
