/*
 * Turns a listen host into the distinct numeric IPv4 and IPv6 addresses it resolves to, in the
 * order getaddrinfo gives them. It throws Failure when resolution fails or leaves no usable
 * address. The getaddrinfo list is owned by a unique_ptr, so it is freed on every exit, including
 * each throw.
 */
#include "host/listen_addresses.h"

#include "base/failure.h"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tovelin {
namespace {

// Deleter that hands the getaddrinfo list back to freeaddrinfo.
struct AddrInfoFree
{
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

} // namespace

std::vector<std::string> resolveListenAddresses(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* raw = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    // raw stays null when getaddrinfo fails, and a unique_ptr never calls its deleter on null, so
    // taking ownership before the status check is fine.
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    if (status != 0) {
        throw Failure("cannot resolve listen address \"" + host + "\": " + ::gai_strerror(status));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = nullptr;
        if (entry->ai_family == AF_INET) {
            where = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else if (entry->ai_family == AF_INET6) {
            where = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        } else {
            // Families other than IPv4 and IPv6 give no address.
            continue;
        }
        if (::inet_ntop(entry->ai_family, where, text, sizeof text) == nullptr) {
            continue;
        }
        // The linear search keeps first-seen order and drops repeats, so bind gets each address
        // once.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    if (addresses.empty()) {
        throw Failure("listen address \"" + host + "\" has no IPv4 or IPv6 address");
    }
    return addresses;
}

} // namespace tovelin
