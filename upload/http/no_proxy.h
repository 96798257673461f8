#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin {

// Whether a no_proxy list exempts the host (as an address's host part is written: a name,
// a dotted IPv4 address or a bracketed IPv6 one) on the port from every proxy.
//
// The list is curl's: entries separated by commas or blanks; "*" alone exempts every
// host. A name entry matches the host and every name ending in "." plus the entry, letter
// case ignored, a leading dot of the entry and a trailing dot of either ignored. For an
// address host, an entry is an address matched exactly or an address with "/bits"
// matching the network; names are never resolved. Beyond curl, an entry may end in
// ":port" (an IPv6 address in brackets then), and then matches on that port only.
bool noProxyExempts(std::string_view noProxy, std::string_view host, std::uint16_t port);

} // namespace tovelin
