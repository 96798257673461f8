/*
 * Chooses how a request reaches its endpoint from the proxy variables: directly, through a
 * forwarding proxy for http, or through a tunnel for https. chooseProxyRoute checks no_proxy
 * first, then takes the first set variable for the scheme. proxyFrom turns that variable's value
 * into a host, a port and an optional Basic authorization, or into a route that carries only a
 * failure text. The route's host keeps IPv6 brackets; resolvableHost removes them for resolving.
 */
#include "upload/http/proxy_route.h"

#include "base/text_pieces.h"
#include "upload/http/base64.h"
#include "upload/http/header_fields.h"
#include "upload/http/no_proxy.h"

#include <initializer_list>
#include <optional>
#include <string_view>

namespace tovelin {

namespace {

// Used when the proxy value names no port.
constexpr std::uint16_t kDefaultProxyPort = 1080;

struct Variable
{
    std::string_view name;
    std::string_view value;
};

// The first of the names that is set.
std::optional<Variable> firstSet(const ProxyEnvironment& environment,
                                 std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names) {
        // Names are tried in the order given, so a lowercase variable wins over its uppercase
        // twin.
        if (const auto found = environment.find(std::string(name)); found != environment.end()) {
            return Variable{name, found->second};
        }
    }
    return std::nullopt;
}

ProxyRoute unusable(std::string text)
{
    ProxyRoute route;
    route.failure = std::move(text);
    return route;
}

ProxyRoute proxyFrom(const Variable& variable, ProxyRoute::Kind kind)
{
    std::string_view rest = trimBlanks(variable.value);
    // A value without "://" is read as an http proxy; any other scheme gives a failure naming the
    // variable.
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        const std::string_view name = rest.substr(0, scheme);
        if (!equalsIgnoringCase(name, "http")) {
            return unusable("Proxy: unsupported scheme " + std::string(name) + " in " +
                            std::string(variable.name));
        }
        rest.remove_prefix(scheme + 3);
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string authorization;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        const std::string user = percentDecoded(userInfo.substr(0, colon));
        // A user part without a colon gives an empty password, so "u@proxy" encodes "u:".
        const std::string password = colon == std::string_view::npos
                                         ? std::string()
                                         : percentDecoded(userInfo.substr(colon + 1));
        authorization = "Basic " + base64(user + ":" + password);
        authority.remove_prefix(at + 1);
    }
    // The host and port read as an http address's; a path other than "/" means nothing to
    // a proxy and is not accepted either.
    const std::optional<Endpoint> address = Endpoint::parse("http://" + std::string(authority));
    if (authority.empty() || !address || address->path != "/" ||
        (slash != std::string_view::npos && rest.substr(slash) != "/")) {
        return unusable("Proxy: cannot read the address in " + std::string(variable.name));
    }
    ProxyRoute route;
    route.kind = kind;
    route.host = address->host;
    // portWritten is checked rather than port, because Endpoint::parse fills in 80 for http; so a
    // bare "proxy" gets port 1080.
    route.port = address->portWritten ? address->port : kDefaultProxyPort;
    route.authorization = std::move(authorization);
    return route;
}

} // namespace

// Always written as host:port, even for the default port.
std::string ProxyRoute::proxyName() const
{
    return host + ":" + std::to_string(port);
}

std::string ProxyRoute::resolvableHost() const
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

ProxyRoute chooseProxyRoute(const Endpoint& endpoint, const ProxyEnvironment& environment)
{
    // no_proxy is tested with the endpoint's host and port. An exempt endpoint gets the
    // default-constructed route, which carries no failure.
    if (const std::optional<Variable> noProxy = firstSet(environment, {"no_proxy", "NO_PROXY"});
        noProxy && noProxyExempts(noProxy->value, endpoint.host, endpoint.port)) {
        return {};
    }
    const std::optional<Variable> proxy =
        endpoint.secure
            ? firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            : firstSet(environment, {"http_proxy", "all_proxy", "ALL_PROXY"});
    if (!proxy) {
        return {};
    }
    // A secure endpoint goes through a tunnel and a plain one through a forwarding proxy; any
    // failure text comes from proxyFrom.
    return proxyFrom(*proxy,
                     endpoint.secure ? ProxyRoute::Kind::Tunnel : ProxyRoute::Kind::Forward);
}

} // namespace tovelin
