#pragma once
// TUN devices for the lab programs (dial-up peer, delay relay). Linux only; needs root or
// CAP_NET_ADMIN in the network namespace the caller runs in.
#include <cstdint>
#include <string>

namespace vesk::backend {

// Attaches to the TUN device `name` (IFF_TUN, no packet information), creating it when it does
// not exist; a created device goes when the descriptor is closed. Non-blocking, close-on-exec.
// Throws std::runtime_error.
int openTun(const std::string& name);

// Address (network order) with a prefix length, the MTU, and up. Throws std::runtime_error.
void configureTun(const std::string& name, std::uint32_t address, int prefix, int mtu);

// "a.b.c.d" -> network order; throws std::invalid_argument otherwise.
std::uint32_t parseAddress(const std::string& text);
std::string formatAddress(std::uint32_t networkOrder);

}  // namespace vesk::backend
