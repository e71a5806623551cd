#pragma once
// A routing table in memory that refuses a route it holds already and deletes by destination,
// mask, next hop and interface, as the system does; an interface table; counts of the calls.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/IpHelper.h"

namespace vesk::test {

class MemoryIpHelper : public platform::IpHelper {
 public:
  using Row = platform::MibIpForwardRow;
  std::vector<Row> table;  // kept in the order a sorted read returns
  std::vector<platform::MibIfRow> links;
  std::vector<Row> created, deleted;
  int tableReads = 0, batchCalls = 0;
  std::string network;  // networkId()
  bool failTableReads = false;

  std::uint32_t getIfTable(std::vector<platform::MibIfRow>& rows, bool) override {
    if (failTableReads) return platform::kErrorAccessDenied;
    rows = links;
    return 0;
  }
  std::uint32_t getIfEntry(platform::MibIfRow&) override { return platform::kErrorNotFound; }
  std::uint32_t getIpAddrTable(std::vector<platform::MibIpAddrRow>&, bool) override { return 0; }
  std::uint32_t getIpForwardTable(std::vector<Row>& rows, bool) override {
    ++tableReads;
    if (failTableReads) return platform::kErrorAccessDenied;
    rows = table;
    return 0;
  }
  std::uint32_t createIpForwardEntry(const Row& row) override {
    created.push_back(row);
    if (find(row) != table.end()) return platform::kErrorObjectAlreadyExists;
    table.push_back(row);
    return 0;
  }
  std::uint32_t deleteIpForwardEntry(const Row& row) override {
    deleted.push_back(row);
    auto it = find(row);
    if (it == table.end()) return platform::kErrorNotFound;
    table.erase(it);
    return 0;
  }
  std::vector<std::uint32_t> createIpForwardEntries(std::span<const Row> rows) override {
    ++batchCalls;
    return IpHelper::createIpForwardEntries(rows);
  }
  std::vector<std::uint32_t> deleteIpForwardEntries(std::span<const Row> rows) override {
    ++batchCalls;
    return IpHelper::deleteIpForwardEntries(rows);
  }
  std::uint32_t getAdaptersInfo(std::vector<platform::AdapterRecord>&) override { return 0; }
  std::string networkId() const override { return network; }

 private:
  std::vector<Row>::iterator find(const Row& r) {
    return std::find_if(table.begin(), table.end(), [&](const Row& t) {
      return t.dest == r.dest && t.mask == r.mask && t.nextHop == r.nextHop && t.ifIndex == r.ifIndex;
    });
  }
};

}  // namespace vesk::test
