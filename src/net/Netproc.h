#pragma once
// Netproc: the routing-table, interface and address operations the routing and connection code
// needs, over the platform's IP helper. Addresses cross as 8-bit dotted-quad text; inside they
// are 32-bit values with the four bytes in network order. No routine reports a failure: outputs
// keep their defaults ("!not_found!", 0, 100000, unchanged arrays and gateway text).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IpHelper.h"

namespace vesk::net {

using TMibIfRow = platform::MibIfRow;
using TMIBIfArray = std::vector<platform::MibIfRow>;
using TMibIPAddrRow = platform::MibIpAddrRow;
using TMibIPAddrArray = std::vector<platform::MibIpAddrRow>;

// What the metric readers give when no metric was found.
constexpr std::uint32_t kNoMetric = 100000;
// inet_addr's answer for a text that is not an address (also the value of 255.255.255.255).
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFF;
constexpr const char* kNotFound = "!not_found!";

// inet_addr: one to four parts separated by ".", each decimal, octal (leading 0) or hexadecimal
// (leading 0x); "a.b" and "a.b.c" put the last part in the remaining low bytes. The text may end
// in blanks; anything else that is not part of an address gives kInaddrNone.
std::uint32_t InetAddr(std::string_view text);
// Exactly four decimal numbers 0-255 (no leading zeros) joined by ".", optionally followed by
// blanks: the form of the route file's destinations and masks.
bool IsDottedQuad(std::string_view text);
// Dotted quad of a network-order address, without leading zeros.
std::string IpToStr(std::uint32_t addr);

// The routing-table rows AddRoute and DeleteRoute hand to the IP helper.
platform::MibIpForwardRow AddRouteRow(const std::string& dest, const std::string& mask,
                                      const std::string& gateway, std::uint32_t ifIndex,
                                      std::uint32_t metric);
platform::MibIpForwardRow DeleteRouteRow(const std::string& dest, const std::string& mask,
                                         const std::string& gateway, std::uint32_t ifIndex);

// The result of the IP helper is ignored (a route that exists already leaves the table as it is).
void AddRoute(platform::IpHelper& ip, const std::string& dest, const std::string& mask,
              const std::string& gateway, std::uint32_t ifIndex, std::uint32_t metric);
void DeleteRoute(platform::IpHelper& ip, const std::string& dest, const std::string& mask,
                 const std::string& gateway, std::uint32_t ifIndex);

// Many routes with one gateway, interface (and metric) in few round trips; one IP-helper result
// per entry, in order, for whoever wants to log them. The texts are views: a list of thousands of
// lines is converted straight from the route file's text.
struct RouteDest {
  std::string_view dest;
  std::string_view mask;
};
std::vector<std::uint32_t> AddRoutes(platform::IpHelper& ip, std::span<const RouteDest> routes,
                                     const std::string& gateway, std::uint32_t ifIndex, std::uint32_t metric);
std::vector<std::uint32_t> DeleteRoutes(platform::IpHelper& ip, std::span<const RouteDest> routes,
                                        const std::string& gateway, std::uint32_t ifIndex);

// The interface table (unsorted) / the address table (sorted); left unchanged when unreadable.
TMIBIfArray& ReadIfTable(platform::IpHelper& ip, TMIBIfArray& table);
TMibIPAddrArray& ReadIpAddrTable(platform::IpHelper& ip, TMibIPAddrArray& table);

// The first address of the interface in the address table, or "!not_found!".
std::string IfIndexToIp(platform::IpHelper& ip, std::uint32_t ifIndex);
// The interface holding the address; the last one in the interface table wins; 0 when none.
std::uint32_t IpToIfIndex(platform::IpHelper& ip, const std::string& address);

// The best default route (lowest metric 1, the first of equal ones in the sorted table). metric
// starts at 100000; gateway and ifIndex keep their values when no route is taken.
void GetDefaultGateway(platform::IpHelper& ip, std::string& gateway, std::uint32_t& metric,
                       std::uint32_t& ifIndex);
// Metric 1 of the first route on the interface in the sorted table; 100000 when it has none.
void GetIfMetric(platform::IpHelper& ip, std::uint32_t ifIndex, std::uint32_t& metric);
// Refreshes the row (counters included) of the interface row.index; on failure the row is kept.
std::uint32_t GetIfEntry(platform::IpHelper& ip, TMibIfRow& row);

}  // namespace vesk::net
