#pragma once

#include "upload/http/endpoint.h"
#include "upload/http/proxy_environment.h"

#include <cstdint>
#include <string>

namespace tovelin {

// How an exchange reaches its endpoint: straight, or through an HTTP proxy that forwards
// a plain request (its target then in absolute form) or tunnels a TLS one (CONNECT).
struct ProxyRoute
{
    enum class Kind
    {
        Direct,
        Forward,
        Tunnel
    };

    Kind kind = Kind::Direct;
    std::string host; // the proxy, as written (an IPv6 address in brackets)
    std::uint16_t port = 0;
    std::string authorization; // the Proxy-Authorization value, empty without credentials
    // Not empty when the variable in force cannot be used: the text the upload fails with.
    // Never a silent fall-back to a direct connection.
    std::string failure;

    // "host:port": how failure texts name the proxy.
    std::string proxyName() const;
    // The name to resolve: the host without the brackets of an IPv6 literal.
    std::string resolvableHost() const;
};

// The route curl would take to the endpoint under these variables. no_proxy (else
// NO_PROXY) may exempt the host; then https_proxy (else HTTPS_PROXY) for https, or
// http_proxy for http (never HTTP_PROXY, which a web server's CGI environment can set from
// a request's "Proxy:" header), and last all_proxy (else ALL_PROXY). A proxy is written
// [http://][user[:password]@]host[:port][/], the port 1080 when none is written.
ProxyRoute chooseProxyRoute(const Endpoint& endpoint, const ProxyEnvironment& environment);

} // namespace tovelin
