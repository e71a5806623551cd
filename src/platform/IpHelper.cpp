#include "platform/IpHelper.h"

namespace vesk::platform {

// One change at a time; backends that can send many changes at once override these.
std::vector<std::uint32_t> IpHelper::createIpForwardEntries(std::span<const MibIpForwardRow> rows) {
  std::vector<std::uint32_t> results;
  results.reserve(rows.size());
  for (const auto& row : rows) results.push_back(createIpForwardEntry(row));
  return results;
}

std::vector<std::uint32_t> IpHelper::deleteIpForwardEntries(std::span<const MibIpForwardRow> rows) {
  std::vector<std::uint32_t> results;
  results.reserve(rows.size());
  for (const auto& row : rows) results.push_back(deleteIpForwardEntry(row));
  return results;
}

}  // namespace vesk::platform
