#pragma once
// Driver of the external OpenVPN client. The fields are what the connect controller reads; the
// process handling arrives with the OpenVPN link modes.
#include <cstdint>
#include <string>

namespace vesk::openvpn {

class TOpenVPN {
 public:
  std::string TapIP = "0.0.0.0";
  std::string TapMask;
  std::uint32_t TapIndex = 0;
  std::string TapGateway;
  bool Connected = false;
  std::string ErrorMsg;
};

}  // namespace vesk::openvpn
