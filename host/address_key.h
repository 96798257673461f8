#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tovelin {

// The key a client address is counted under by the per-address limits: an IPv4 address on
// its own, an IPv6 address by its /64 network, since one subscriber is usually handed a
// whole /64 and could otherwise open connections from as many addresses as it likes. An
// IPv4 address mapped into IPv6 counts as the IPv4 address.
std::string addressKey(const std::array<std::uint8_t, 4>& v4);
std::string addressKey(const std::array<std::uint8_t, 16>& v6);

} // namespace tovelin
