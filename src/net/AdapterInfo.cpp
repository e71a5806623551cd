/*
 * Turns the platform's adapter records into TAdapterInfo rows of display text. Each address chain
 * is first rendered as "A: … M: …\r" text, and FirstAddress then cuts the first address, gateway
 * or DHCP server back out of that text. A failed system call surfaces as AdapterListError carrying
 * the code.
 */
#include "net/AdapterInfo.h"

namespace vesk::net {

AdapterListError::AdapterListError(std::uint32_t code)
    : std::runtime_error("System Error.  Code: " + std::to_string(code) + "."), code_(code) {}

std::string IpAddrListText(const std::vector<platform::AdapterAddress>& chain) {
  std::string text;
  for (const auto& entry : chain) text += "A: " + entry.address + " M: " + entry.mask + "\r";
  return text;
}

std::string FirstAddress(const std::string& listText) {
  const auto a = listText.find("A: ");
  const auto m = listText.find(" M: ");
  if (a == std::string::npos || m == std::string::npos || m < a + 3) return {};
  return listText.substr(a + 3, m - a - 3);
}

std::string MacToText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::vector<TAdapterInfo> GetAdaptersList(platform::IpHelper& ip) {
  std::vector<platform::AdapterRecord> records;
  if (const std::uint32_t code = ip.getAdaptersInfo(records); code != platform::kNoError)
    throw AdapterListError(code);
  std::vector<TAdapterInfo> list;
  list.reserve(records.size());
  std::int32_t seq = 0;
  for (const auto& r : records) {
    TAdapterInfo a;
    a.Seq = ++seq;
    a.AdapterIndex = r.index;
    a.AdapterName = r.adapterName;
    const std::string addresses = IpAddrListText(r.ipAddresses);
    a.IPAddress = FirstAddress(addresses);
    if (a.IPAddress.empty()) a.IPAddress = "0.0.0.0";  // "no address", also from a backend listing none
    const auto m = addresses.find(" M: ");
    a.IPMask = m == std::string::npos ? std::string() : addresses.substr(m + 4);
    a.Gateway = FirstAddress(IpAddrListText(r.gateways));
    a.MacAddress = MacToText(r.hardwareAddress.data(), r.hardwareAddress.size());
    a.DhcpEnabled = r.dhcpEnabled;
    a.DhcpServer = FirstAddress(IpAddrListText(r.dhcpServers));
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace vesk::net
