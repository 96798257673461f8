/*
 * Turns a client address into the text key the per-address limits count under. A v4-mapped v6
 * address is handed to the v4 overload. Any other v6 address is cut to its first 64 bits.
 */
#include "host/address_key.h"

#include <algorithm>
#include <arpa/inet.h>

namespace tovelin {

std::string addressKey(const std::array<std::uint8_t, 4>& v4)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, v4.data(), text, sizeof text);
    return text;
}

std::string addressKey(const std::array<std::uint8_t, 16>& v6)
{
    constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), v6.begin())) {
        return addressKey(std::array<std::uint8_t, 4>{v6[12], v6[13], v6[14], v6[15]});
    }
    // Only the first 8 bytes are kept and the rest are zero, so 2001:db8:1:2::5 and
    // 2001:db8:1:2::9 both give "2001:db8:1:2::/64".
    std::array<std::uint8_t, 16> network{};
    std::copy_n(v6.begin(), 8, network.begin());
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, network.data(), text, sizeof text);
    return std::string(text) + "/64";
}

} // namespace tovelin
