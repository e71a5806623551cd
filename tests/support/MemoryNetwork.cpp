/*
 * Keeps interfaces and routes in plain vectors and answers each IpHelper call from them, so tests
 * can set up a machine's network and then inspect what the code under test asked for. Route
 * inserts (addRoute, createIpForwardEntry) re-sort through sortRoutes, so routes stays in dotted
 * order, while a direct assignment to routes keeps whatever order the test gave. created and
 * deleted record each request before any check, refused ones included. The adapter list and the
 * address table are rebuilt from ifaces and routes on every call.
 */
#include "support/MemoryNetwork.h"

#include <algorithm>
#include <tuple>

#include "net/Netproc.h"

namespace vesk::test {

namespace {

// Addresses compared in dotted order.
std::uint32_t dotted(std::uint32_t a) {
  // Reverses the byte order so that integer comparison follows dotted order: a value whose low
  // byte is 10 and high byte is 1 becomes 0x0A000001.
  return (a & 0xFF) << 24 | (a >> 8 & 0xFF) << 16 | (a >> 16 & 0xFF) << 8 | (a >> 24 & 0xFF);
}

}  // namespace

MemoryNetwork::Iface& MemoryNetwork::addIface(std::uint32_t index, const std::string& name,
                                              const std::string& address, const std::string& mask) {
  Iface i;
  i.index = index;
  i.name = name;
  ifaces.push_back(i);
  // The interface is pushed first so that setAddress can find it; the returned reference points
  // into ifaces and is invalidated by a later addIface.
  if (!address.empty()) setAddress(index, address, mask);
  return *iface(index);
}

void MemoryNetwork::removeIface(std::uint32_t index) {
  // Routes through the interface go first, then the interface itself.
  std::erase_if(routes, [index](const platform::MibIpForwardRow& r) { return r.ifIndex == index; });
  std::erase_if(ifaces, [index](const Iface& i) { return i.index == index; });
}

void MemoryNetwork::setAddress(std::uint32_t index, const std::string& address, const std::string& mask) {
  Iface* i = iface(index);
  if (!i) return;
  // An empty address clears both address and mask and drops every route through the interface.
  if (address.empty()) {
    i->address = i->mask = 0;
    std::erase_if(routes, [index](const platform::MibIpForwardRow& r) { return r.ifIndex == index; });
    return;
  }
  // Only the address changes: no subnet route is added for it.
  i->address = net::InetAddr(address);
  i->mask = net::InetAddr(mask);
}

MemoryNetwork::Iface* MemoryNetwork::iface(std::uint32_t index) {
  for (auto& i : ifaces)
    if (i.index == index) return &i;
  return nullptr;
}

void MemoryNetwork::addRoute(const std::string& dest, const std::string& mask, const std::string& gateway,
                             std::uint32_t ifIndex, std::uint32_t metric) {
  platform::MibIpForwardRow r;
  r.dest = net::InetAddr(dest);
  r.mask = net::InetAddr(mask);
  r.nextHop = net::InetAddr(gateway);
  r.ifIndex = ifIndex;
  r.metric1 = metric;
  // The route type depends only on whether a next hop was given (nonzero).
  r.type = r.nextHop ? 4 : 3;
  r.proto = 3;
  routes.push_back(r);
  sortRoutes();
}

bool MemoryNetwork::hasRoute(const std::string& dest, const std::string& mask, const std::string& gateway,
                             std::uint32_t ifIndex) const {
  return holdsRoute(routes, dest, mask, gateway, ifIndex);
}

std::vector<std::string> MemoryNetwork::table() const {
  return describeRoutes(routes);
}

void MemoryNetwork::sortRoutes() {
  // stable_sort keeps rows with equal keys in insertion order; the keys are destination, mask,
  // next hop, interface and metric, with addresses in dotted order.
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(dotted(a.dest), dotted(a.mask), dotted(a.nextHop), a.ifIndex, a.metric1) <
           std::make_tuple(dotted(b.dest), dotted(b.mask), dotted(b.nextHop), b.ifIndex, b.metric1);
  });
}

std::uint32_t MemoryNetwork::getIfTable(std::vector<platform::MibIfRow>& rows, bool) {
  // Fails before clearing, so rows is left as the caller passed it.
  if (failTableReads) return platform::kErrorAccessDenied;
  rows.clear();
  for (const auto& i : ifaces) {
    platform::MibIfRow row;
    row.index = i.index;
    row.name = row.descr = i.name;
    row.inOctets = i.inOctets;
    row.outOctets = i.outOctets;
    // Every interface reports the same fixed admin and oper status.
    row.adminStatus = 1;
    row.operStatus = 5;
    rows.push_back(row);
  }
  return 0;
}

// Only the name, description and counters are filled in; other fields keep what the caller set.
std::uint32_t MemoryNetwork::getIfEntry(platform::MibIfRow& row) {
  Iface* i = iface(row.index);
  if (!i) return platform::kErrorNotFound;
  row.name = row.descr = i->name;
  row.inOctets = i->inOctets;
  row.outOctets = i->outOctets;
  return 0;
}

std::uint32_t MemoryNetwork::getIpAddrTable(std::vector<platform::MibIpAddrRow>& rows, bool) {
  rows.clear();
  for (const auto& i : ifaces)
    if (i.address) rows.push_back({.addr = i.address, .index = i.index, .mask = i.mask});
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return dotted(a.addr) < dotted(b.addr); });
  return 0;
}

std::uint32_t MemoryNetwork::getIpForwardTable(std::vector<Row>& rows, bool) {
  // Counted even when the read is refused.
  ++tableReads;
  if (failTableReads) return platform::kErrorAccessDenied;
  rows = routes;
  return 0;
}

std::uint32_t MemoryNetwork::createIpForwardEntry(const Row& row) {
  created.push_back(row);
  // An unknown interface is refused before the duplicate check, but the request is still in
  // created.
  if (!iface(row.ifIndex)) return platform::kErrorNotFound;
  // A duplicate needs only the same destination, mask and metric: two default routes with equal
  // metrics through different gateways conflict.
  for (const auto& r : routes)
    if (r.dest == row.dest && r.mask == row.mask && r.metric1 == row.metric1)
      return platform::kErrorObjectAlreadyExists;
  platform::MibIpForwardRow r = row;
  r.metric2 = r.metric3 = r.metric4 = r.metric5 = 0;
  routes.push_back(r);
  sortRoutes();
  // onCreate sees the route only after it is in the sorted table.
  if (onCreate) onCreate(r);
  return 0;
}

std::uint32_t MemoryNetwork::deleteIpForwardEntry(const Row& row) {
  deleted.push_back(row);
  // Takes the first match in table order; a request with a next hop or interface of 0 matches any.
  auto it = std::find_if(routes.begin(), routes.end(), [&](const platform::MibIpForwardRow& r) {
    return r.dest == row.dest && r.mask == row.mask && (row.nextHop == 0 || r.nextHop == row.nextHop) &&
           (row.ifIndex == 0 || r.ifIndex == row.ifIndex);
  });
  if (it == routes.end()) return platform::kErrorNotFound;
  routes.erase(it);
  return 0;
}

std::vector<std::uint32_t> MemoryNetwork::createIpForwardEntries(std::span<const Row> rows) {
  ++batchCalls;
  return IpHelper::createIpForwardEntries(rows);
}

std::vector<std::uint32_t> MemoryNetwork::deleteIpForwardEntries(std::span<const Row> rows) {
  ++batchCalls;
  return IpHelper::deleteIpForwardEntries(rows);
}

std::uint32_t MemoryNetwork::getAdaptersInfo(std::vector<platform::AdapterRecord>& adapters) {
  adapters.clear();
  for (const auto& i : ifaces) {
    // The loopback interface never appears in the adapter list.
    if (i.name == "lo") continue;
    platform::AdapterRecord a;
    a.index = i.index;
    a.adapterName = i.adapterName.empty() ? i.name : i.adapterName;
    a.description = i.name;
    // An interface without an address gets a single all-zero address and mask pair.
    if (i.address)
      a.ipAddresses = {{net::IpToStr(i.address), net::IpToStr(i.mask)}};
    else
      a.ipAddresses = {{"0.0.0.0", "0.0.0.0"}};
    // The next hops of its default routes, else of its half-default routes, else of any route.
    for (int pass = 0; pass < 3 && a.gateways.empty(); ++pass)
      for (const auto& r : routes) {
        // Routes on other interfaces and routes without a next hop never supply a gateway.
        if (r.ifIndex != i.index || r.nextHop == 0) continue;
        const bool fits = pass == 0   ? (r.dest == 0 && r.mask == 0)
                          : pass == 1 ? (r.mask == net::InetAddr("128.0.0.0") &&
                                         (r.dest == 0 || r.dest == net::InetAddr("128.0.0.0")))
                                      : true;
        if (fits) a.gateways.push_back({net::IpToStr(r.nextHop), ""});
      }
    adapters.push_back(a);
  }
  // An error code comes back when the list ends up empty, for example when only lo exists.
  return adapters.empty() ? 232 : 0;
}

std::vector<std::string> describeRoutes(const std::vector<platform::MibIpForwardRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(net::IpToStr(r.dest) + "/" + net::IpToStr(r.mask) + " via " + net::IpToStr(r.nextHop) +
                  " if " + std::to_string(r.ifIndex) + " metric " + std::to_string(r.metric1));
  return out;
}

bool holdsRoute(const std::vector<platform::MibIpForwardRow>& rows, const std::string& dest,
                const std::string& mask, const std::string& gateway, std::uint32_t ifIndex) {
  return std::any_of(rows.begin(), rows.end(), [&](const platform::MibIpForwardRow& r) {
    // Empty gateway or an ifIndex of 0 matches any; the strings are parsed again for each row.
    return r.dest == net::InetAddr(dest) && r.mask == net::InetAddr(mask) &&
           (gateway.empty() || r.nextHop == net::InetAddr(gateway)) && (ifIndex == 0 || r.ifIndex == ifIndex);
  });
}

}  // namespace vesk::test
