#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

// An upload address: http or https, a host, an optional port, a path.
struct Endpoint
{
    bool secure = false;      // https: the exchange runs over TLS
    std::string host;         // as written, letter case kept
    std::uint16_t port = 80;  // 443 by default for https
    bool portWritten = false; // the URL named a port
    std::string path = "/";

    // Nothing for anything but an http or https URL with a host.
    static std::optional<Endpoint> parse(std::string_view url);

    // "http" or "https".
    std::string_view scheme() const;
    // The Host line's value: the host, plus ":port" when a port other than the scheme's
    // own was named.
    std::string hostLine() const;
    // scheme + "://" + hostLine() + "/": the root the download link is built on.
    std::string linkPrefix() const;
    // The name to resolve: the host without the brackets of an IPv6 literal.
    std::string resolvableHost() const;
};

} // namespace tovelin
