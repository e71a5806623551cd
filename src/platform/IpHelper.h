#pragma once
// Routing table, interface table with counters, address table and adapter list.
// Addresses are 32-bit values holding the four bytes in network order, as the system keeps
// them (inet_addr("1.2.3.4") has byte 0 = 1).
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform {

constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorNotFound = 1168;
constexpr std::uint32_t kErrorObjectAlreadyExists = 5010;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorAccessDenied = 5;

struct MibIfRow {
  std::string name;
  std::uint32_t index = 0;
  std::uint32_t type = 0;
  std::uint32_t mtu = 0;
  std::uint32_t speed = 0;
  std::vector<std::uint8_t> physAddr;
  std::uint32_t adminStatus = 0;
  std::uint32_t operStatus = 0;
  std::uint32_t lastChange = 0;
  std::uint32_t inOctets = 0, inUcastPkts = 0, inNUcastPkts = 0, inDiscards = 0, inErrors = 0,
                inUnknownProtos = 0;
  std::uint32_t outOctets = 0, outUcastPkts = 0, outNUcastPkts = 0, outDiscards = 0, outErrors = 0,
                outQLen = 0;
  std::string descr;
};

struct MibIpAddrRow {
  std::uint32_t addr = 0;
  std::uint32_t index = 0;
  std::uint32_t mask = 0;
  std::uint32_t bcastAddr = 0;
  std::uint32_t reasmSize = 0;
  std::uint16_t type = 0;
};

struct MibIpForwardRow {
  std::uint32_t dest = 0;
  std::uint32_t mask = 0;
  std::uint32_t policy = 0;
  std::uint32_t nextHop = 0;
  std::uint32_t ifIndex = 0;
  std::uint32_t type = 0;
  std::uint32_t proto = 0;
  std::uint32_t age = 0;
  std::uint32_t nextHopAS = 0;
  std::uint32_t metric1 = 0, metric2 = 0, metric3 = 0, metric4 = 0, metric5 = 0;
};

struct AdapterAddress {
  std::string address;  // dotted quad
  std::string mask;
};

struct AdapterRecord {
  std::uint32_t index = 0;
  std::string adapterName;  // the adapter's instance id
  std::string description;
  std::vector<std::uint8_t> hardwareAddress;
  std::vector<AdapterAddress> ipAddresses;  // one "0.0.0.0" entry when it has none
  std::vector<AdapterAddress> gateways;     // empty when it has none
  bool dhcpEnabled = false;
  std::vector<AdapterAddress> dhcpServers;  // empty when none is known
};

class IpHelper {
 public:
  virtual ~IpHelper() = default;
  // Each returns a Win32-style error code; on failure the output is left untouched.
  virtual std::uint32_t getIfTable(std::vector<MibIfRow>& rows, bool sorted) = 0;
  virtual std::uint32_t getIfEntry(MibIfRow& row) = 0;  // by row.index
  virtual std::uint32_t getIpAddrTable(std::vector<MibIpAddrRow>& rows, bool sorted) = 0;
  virtual std::uint32_t getIpForwardTable(std::vector<MibIpForwardRow>& rows, bool sorted) = 0;
  virtual std::uint32_t createIpForwardEntry(const MibIpForwardRow& row) = 0;
  virtual std::uint32_t deleteIpForwardEntry(const MibIpForwardRow& row) = 0;
  // Many changes in few round trips; one result per row, in row order.
  virtual std::vector<std::uint32_t> createIpForwardEntries(std::span<const MibIpForwardRow> rows);
  virtual std::vector<std::uint32_t> deleteIpForwardEntries(std::span<const MibIpForwardRow> rows);
  // Every adapter but loopback, in the system's order, with no size limit of its own (a Windows
  // backend grows its buffer until the list fits). 232 when there is no adapter at all.
  virtual std::uint32_t getAdaptersInfo(std::vector<AdapterRecord>& adapters) = 0;
  // Names the network stack this helper works on, so that a record of routes is never applied
  // to another one (on Linux the network namespace, as its inode number). Empty where a system
  // has one stack.
  virtual std::string networkId() const { return {}; }
};

}  // namespace vesk::platform
