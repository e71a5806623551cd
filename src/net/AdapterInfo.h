#pragma once
// AdapterInfo: the system's network adapters as rows of text, in the form the adapter list
// shows them (dotted quads, hardware address as "00-AA-…", address lists as "A: … M: …\r").
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/IpHelper.h"

namespace vesk::net {

struct TAdapterInfo {
  std::int32_t Seq = 0;  // position in the list, from 1
  std::uint32_t AdapterIndex = 0;
  std::string AdapterName;  // the instance id ("{GUID}") the TAP driver finds the adapter by
  std::string IPAddress;    // first address; "0.0.0.0" when it has none
  std::string IPMask;       // mask of the first address, then the rest of the address-list text
  std::string Gateway;      // first gateway; empty when it has none
  std::string MacAddress;
  bool DhcpEnabled = false;
  std::string DhcpServer;  // first DHCP server; empty when none is known
};

// The adapter list could not be read; carries the system's code.
class AdapterListError : public std::runtime_error {
 public:
  explicit AdapterListError(std::uint32_t code);
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// "A: " + address + " M: " + mask + a carriage return (one character 13, no line feed), for each
// entry in order; "" for an empty chain.
std::string IpAddrListText(const std::vector<platform::AdapterAddress>& chain);
// The first address of such a text: between the first "A: " and the first " M: "; "" when the
// text holds none.
std::string FirstAddress(const std::string& listText);
// Each byte as two upper-case hexadecimal digits, joined by "-"; "" for a count of 0.
std::string MacToText(const std::uint8_t* bytes, std::size_t count);

// Every adapter, in the system's order. Throws AdapterListError when the system call fails,
// also when there is no adapter at all (232). Any number of adapters is listed.
std::vector<TAdapterInfo> GetAdaptersList(platform::IpHelper& ip);

}  // namespace vesk::net
