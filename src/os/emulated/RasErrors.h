#pragma once
// EMULATION. The dial-up error codes the emulated service reports, and their texts (what the
// service's error-string call answers). Every text ends in "(emulated dial-up service)", so a
// message built from it tells the user which service spoke.
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform::emulated {

// Connection states the service reports, in the order of a dial.
namespace rasstate {
inline constexpr std::uint32_t kOpenPort = 0;
inline constexpr std::uint32_t kPortOpened = 1;
inline constexpr std::uint32_t kConnectDevice = 2;
inline constexpr std::uint32_t kDeviceConnected = 3;
inline constexpr std::uint32_t kAllDevicesConnected = 4;
inline constexpr std::uint32_t kAuthenticate = 5;
inline constexpr std::uint32_t kAuthenticated = 14;
inline constexpr std::uint32_t kProjected = 18;
inline constexpr std::uint32_t kConnected = 8192;
inline constexpr std::uint32_t kDisconnected = 8193;
}  // namespace rasstate

// Error codes; which condition gives which is in docs/dialup.md.
namespace rascode {
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBufferTooSmall = 603;
inline constexpr std::uint32_t kPortDisconnected = 619;
inline constexpr std::uint32_t kCannotOpenPhonebook = 621;
inline constexpr std::uint32_t kCannotFindEntry = 623;
inline constexpr std::uint32_t kRemoteDisconnection = 629;
inline constexpr std::uint32_t kPortNotAvailable = 633;
inline constexpr std::uint32_t kNoConnection = 668;
inline constexpr std::uint32_t kAuthenticationFailure = 691;
inline constexpr std::uint32_t kNoAddress = 720;
inline constexpr std::uint32_t kProjectionNotComplete = 730;
inline constexpr std::uint32_t kL2tpNegotiation = 789;
inline constexpr std::uint32_t kVpnFailed = 800;
inline constexpr std::uint32_t kVpnInterrupted = 807;
inline constexpr std::uint32_t kNameNotResolved = 868;
}  // namespace rascode

// Text of a dial-up error code (600-999); nullopt for any other value. Codes without a text of
// their own get a general one naming the number.
std::optional<std::string> rasErrorText(std::uint32_t code);

// The system's message text for the few system codes a dial-up caller meets (0, 6, 8, 87,
// 1157); nullopt for others.
std::optional<std::string> systemErrorText(std::uint32_t code);

}  // namespace vesk::platform::emulated
