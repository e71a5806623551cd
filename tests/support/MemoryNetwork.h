#pragma once
// A machine's network in memory, behind the IP helper interface: interfaces with addresses and
// octet counters, a routing table that answers as the Linux backend does (a route with the same
// destination, mask and metric exists already; a route through an unknown interface is refused;
// a delete takes the first route that matches, a next hop or interface of 0 matching any), an
// address table and the adapter list derived from them. It records the route requests and counts
// table reads and batches, and can refuse to be read. For the route plan, the route journal and
// the connect paths.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/IpHelper.h"

namespace vesk::test {

class MemoryNetwork : public platform::IpHelper {
 public:
  using Row = platform::MibIpForwardRow;
  struct Iface {
    std::uint32_t index = 0;
    std::string name;
    std::string adapterName;              // the adapter list's name ("{GUID}"); the name when empty
    std::uint32_t address = 0, mask = 0;  // network order; 0: none
    std::uint32_t inOctets = 0, outOctets = 0;
  };
  std::vector<Iface> ifaces;
  std::vector<Row> routes;            // in the order a sorted read returns (a test that assigns keeps it)
  std::vector<Row> created, deleted;  // every request as it came, refused ones included
  int tableReads = 0, batchCalls = 0;
  std::string network;          // networkId()
  bool failTableReads = false;  // the interface and routing tables answer "access denied"
  // Runs for each route added through the IP helper (a test acts between two batches).
  std::function<void(const Row&)> onCreate;

  // ---- the machine ----
  Iface& addIface(std::uint32_t index, const std::string& name, const std::string& address = "",
                  const std::string& mask = "255.255.255.0");
  // The interface goes, and every route through it.
  void removeIface(std::uint32_t index);
  // Empty: the interface loses its address, and the kernel drops the routes through it.
  void setAddress(std::uint32_t index, const std::string& address, const std::string& mask = "255.255.255.0");
  Iface* iface(std::uint32_t index);
  void addRoute(const std::string& dest, const std::string& mask, const std::string& gateway,
                std::uint32_t ifIndex, std::uint32_t metric);
  // Matching destination and mask, and gateway / interface when given.
  bool hasRoute(const std::string& dest, const std::string& mask, const std::string& gateway = "",
                std::uint32_t ifIndex = 0) const;
  // "dest/mask via gateway if N metric M", in table order: for comparing whole tables.
  std::vector<std::string> table() const;

  // ---- IpHelper ----
  std::uint32_t getIfTable(std::vector<platform::MibIfRow>& rows, bool sorted) override;
  std::uint32_t getIfEntry(platform::MibIfRow& row) override;
  std::uint32_t getIpAddrTable(std::vector<platform::MibIpAddrRow>& rows, bool sorted) override;
  std::uint32_t getIpForwardTable(std::vector<Row>& rows, bool sorted) override;
  std::uint32_t createIpForwardEntry(const Row& row) override;
  std::uint32_t deleteIpForwardEntry(const Row& row) override;
  std::vector<std::uint32_t> createIpForwardEntries(std::span<const Row> rows) override;
  std::vector<std::uint32_t> deleteIpForwardEntries(std::span<const Row> rows) override;
  std::uint32_t getAdaptersInfo(std::vector<platform::AdapterRecord>& adapters) override;
  std::string networkId() const override { return network; }

 private:
  void sortRoutes();
};

// "dest/mask via gateway if N metric M" for each row, in their order: for comparing whole tables
// (this one's or a real one's).
std::vector<std::string> describeRoutes(const std::vector<platform::MibIpForwardRow>& rows);
// Whether rows hold a route with this destination and mask, and gateway / interface when given
// (empty / 0: any).
bool holdsRoute(const std::vector<platform::MibIpForwardRow>& rows, const std::string& dest,
                const std::string& mask, const std::string& gateway = "", std::uint32_t ifIndex = 0);

}  // namespace vesk::test
