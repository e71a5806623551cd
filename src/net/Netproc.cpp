/*
 * Converts addresses between text and the 32-bit network-order value the platform keeps, builds
 * route rows and wraps the IP helper's route and table calls. InetAddr accepts the inet_addr forms
 * (one to four parts, octal and hex), while IsDottedQuad accepts only plain dotted decimal. The
 * lookups read a fresh table on every call and fall back to kNotFound, 0 or kNoMetric when nothing
 * matches.
 */
#include "net/Netproc.h"

#include <array>
#include <cstring>
#include <optional>

#include "common/Text.h"

namespace vesk::net {

namespace {

// Type, protocol and unused-metric values written into every row AddRouteRow builds.
constexpr std::uint32_t kTypeDirect = 3;
constexpr std::uint32_t kProtoNetMgmt = 3;
constexpr std::uint32_t kMetricUnused = 0xFFFFFFFF;

// Four bytes in network order, as the value the platform keeps.
std::uint32_t fromBytes(std::uint32_t hostOrder) {
  // The most significant byte goes first in memory: 0x0A000001 is stored as bytes 10, 0, 0, 1,
  // which IpToStr reads back as 10.0.0.1.
  const std::array<std::uint8_t, 4> bytes{
      static_cast<std::uint8_t>(hostOrder >> 24), static_cast<std::uint8_t>(hostOrder >> 16),
      static_cast<std::uint8_t>(hostOrder >> 8), static_cast<std::uint8_t>(hostOrder)};
  std::uint32_t v;
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

// One part of an inet_addr text; advances pos. Empty when it is not a number that fits 32 bits.
std::optional<std::uint32_t> numberPart(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return std::nullopt;
  unsigned base = 10;
  // A leading 0 selects octal and 0x or 0X hexadecimal, so 010 is 8 and 0x10 is 16; a lone 0, or
  // 0x with no digit after it, yields 0.
  if (s[pos] == '0') {
    base = 8;
    ++pos;
    if (pos < s.size() && (s[pos] == 'x' || s[pos] == 'X')) {
      base = 16;
      ++pos;
    }
  }
  std::uint64_t v = 0;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    // A digit too large for the base fails the whole part, so 08 is rejected instead of being read
    // as two numbers.
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Parts are read until no dot follows; a fifth part fails at its dot, and anything but C
// whitespace after the last part fails the text.
std::uint32_t InetAddr(std::string_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    auto part = numberPart(text, pos);
    if (!part) return kInaddrNone;
    parts[count++] = *part;
    if (pos < text.size() && text[pos] == '.') {
      if (count == 4) return kInaddrNone;
      ++pos;
      continue;
    }
    break;
  }
  for (; pos < text.size(); ++pos)
    if (!common::isCSpace(text[pos])) return kInaddrNone;
  std::uint32_t value = 0;
  switch (count) {
    case 1:
      value = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return kInaddrNone;
      value = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return kInaddrNone;
      value = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (auto p : parts)
        if (p > 0xFF) return kInaddrNone;
      value = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  }
  return fromBytes(value);
}

// Only four decimal parts of one to three digits, each at most 255 and without a leading zero (0
// passes, 01 does not), followed only by spaces or tabs.
bool IsDottedQuad(std::string_view text) {
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9')
      value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    const std::size_t digits = pos - start;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return false;
  }
  for (; pos < text.size(); ++pos)
    if (!common::isSpaceOrTab(text[pos])) return false;
  return true;
}

// Prints the bytes in memory order, the inverse of what InetAddr stores.
std::string IpToStr(std::uint32_t addr) {
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &addr, 4);
  std::string s;
  for (auto b : bytes) s += std::to_string(b) + ".";
  s.pop_back();
  return s;
}

// An added row carries type, protocol and metrics; DeleteRouteRow sets only destination, mask,
// next hop and interface, the fields that name a route.
platform::MibIpForwardRow AddRouteRow(const std::string& dest, const std::string& mask,
                                      const std::string& gateway, std::uint32_t ifIndex,
                                      std::uint32_t metric) {
  platform::MibIpForwardRow row;
  row.dest = InetAddr(dest);
  row.mask = InetAddr(mask);
  row.nextHop = InetAddr(gateway);
  row.ifIndex = ifIndex;
  row.type = kTypeDirect;
  row.proto = kProtoNetMgmt;
  row.metric1 = metric;
  row.metric2 = row.metric3 = row.metric4 = row.metric5 = kMetricUnused;
  return row;
}

platform::MibIpForwardRow DeleteRouteRow(const std::string& dest, const std::string& mask,
                                         const std::string& gateway, std::uint32_t ifIndex) {
  platform::MibIpForwardRow row;
  row.dest = InetAddr(dest);
  row.mask = InetAddr(mask);
  row.nextHop = InetAddr(gateway);
  row.ifIndex = ifIndex;
  return row;
}

void AddRoute(platform::IpHelper& ip, const std::string& dest, const std::string& mask,
              const std::string& gateway, std::uint32_t ifIndex, std::uint32_t metric) {
  // Callers go on whatever happens (an existing route is the usual refusal).
  ip.createIpForwardEntry(AddRouteRow(dest, mask, gateway, ifIndex, metric));
}

void DeleteRoute(platform::IpHelper& ip, const std::string& dest, const std::string& mask,
                 const std::string& gateway, std::uint32_t ifIndex) {
  ip.deleteIpForwardEntry(DeleteRouteRow(dest, mask, gateway, ifIndex));
}

std::vector<std::uint32_t> AddRoutes(platform::IpHelper& ip, std::span<const RouteDest> routes,
                                     const std::string& gateway, std::uint32_t ifIndex,
                                     std::uint32_t metric) {
  // One template row; only destination and mask differ.
  platform::MibIpForwardRow row = AddRouteRow("0.0.0.0", "0.0.0.0", gateway, ifIndex, metric);
  std::vector<platform::MibIpForwardRow> rows(routes.size(), row);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    rows[i].dest = InetAddr(routes[i].dest);
    rows[i].mask = InetAddr(routes[i].mask);
  }
  return ip.createIpForwardEntries(rows);
}

std::vector<std::uint32_t> DeleteRoutes(platform::IpHelper& ip, std::span<const RouteDest> routes,
                                        const std::string& gateway, std::uint32_t ifIndex) {
  platform::MibIpForwardRow row = DeleteRouteRow("0.0.0.0", "0.0.0.0", gateway, ifIndex);
  std::vector<platform::MibIpForwardRow> rows(routes.size(), row);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    rows[i].dest = InetAddr(routes[i].dest);
    rows[i].mask = InetAddr(routes[i].mask);
  }
  return ip.deleteIpForwardEntries(rows);
}

// On a failed read the table keeps what it held; callers here pass an empty one, so a failure
// reads as no rows.
TMIBIfArray& ReadIfTable(platform::IpHelper& ip, TMIBIfArray& table) {
  TMIBIfArray rows;
  if (ip.getIfTable(rows, false) == platform::kNoError) table = std::move(rows);
  return table;
}

TMibIPAddrArray& ReadIpAddrTable(platform::IpHelper& ip, TMibIPAddrArray& table) {
  TMibIPAddrArray rows;
  if (ip.getIpAddrTable(rows, true) == platform::kNoError) table = std::move(rows);
  return table;
}

// The first address row with that interface index wins; no such row, or an unreadable table, gives
// kNotFound.
std::string IfIndexToIp(platform::IpHelper& ip, std::uint32_t ifIndex) {
  TMibIPAddrArray table;
  for (const auto& row : ReadIpAddrTable(ip, table))
    if (row.index == ifIndex) return IpToStr(row.addr);
  return kNotFound;
}

std::uint32_t IpToIfIndex(platform::IpHelper& ip, const std::string& address) {
  std::uint32_t result = 0;
  // The address table is read once per interface, and a later interface with the same address
  // overrides an earlier one; 0 when none has it.
  TMIBIfArray table;
  for (const auto& row : ReadIfTable(ip, table))
    if (IfIndexToIp(ip, row.index) == address) result = row.index;
  return result;
}

void GetDefaultGateway(platform::IpHelper& ip, std::string& gateway, std::uint32_t& metric,
                       std::uint32_t& ifIndex) {
  metric = kNoMetric;
  std::vector<platform::MibIpForwardRow> rows;
  if (ip.getIpForwardTable(rows, true) != platform::kNoError) return;
  for (const auto& row : rows) {
    // Any mask: a half-default route of a VPN client counts as well.
    if (row.dest != 0 || row.metric1 >= metric) continue;
    metric = row.metric1;
    gateway = IpToStr(row.nextHop);
    ifIndex = row.ifIndex;
  }
}

// The first row on that interface supplies the metric, whatever its destination.
void GetIfMetric(platform::IpHelper& ip, std::uint32_t ifIndex, std::uint32_t& metric) {
  metric = kNoMetric;
  std::vector<platform::MibIpForwardRow> rows;
  if (ip.getIpForwardTable(rows, true) != platform::kNoError) return;
  for (const auto& row : rows) {
    if (row.ifIndex == ifIndex) {
      metric = row.metric1;
      return;
    }
  }
}

// Passes row and the helper's result code straight through.
std::uint32_t GetIfEntry(platform::IpHelper& ip, TMibIfRow& row) {
  return ip.getIfEntry(row);
}

}  // namespace vesk::net
