// The route through a proxy: an upload address, a proxy variable and a no_proxy list. A
// usable variable gives a proxy that is named without control bytes or blanks and a
// tunnel request of one clean request line; an unusable one gives a failure and no proxy.
// Every host is exempted by a list that names it, with or without its port, and padding
// the list with blanks and commas changes nothing.
//
// Input: the address, a NUL, the proxy variable's value, a NUL, the no_proxy list.
#include "fuzz/fuzz_check.h"
#include "upload/http/endpoint.h"
#include "upload/http/no_proxy.h"
#include "upload/http/proxy_route.h"
#include "upload/http/request_head.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::fuzz {
namespace {

std::string_view nextPiece(std::string_view& input)
{
    const std::size_t nul = input.find('\0');
    const std::string_view piece = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    return piece;
}

void checkRoute(const Endpoint& endpoint, const ProxyRoute& route)
{
    if (!route.failure.empty()) {
        FUZZ_CHECK(route.kind == ProxyRoute::Kind::Direct);
        FUZZ_CHECK(route.failure.starts_with("Proxy: "));
        return;
    }
    if (route.kind == ProxyRoute::Kind::Direct) {
        return;
    }
    FUZZ_CHECK(route.kind ==
               (endpoint.secure ? ProxyRoute::Kind::Tunnel : ProxyRoute::Kind::Forward));
    FUZZ_CHECK(!route.host.empty() && route.port != 0);
    FUZZ_CHECK(freeOfControls(route.proxyName()));
    FUZZ_CHECK(route.proxyName().find(' ') == std::string::npos);
    FUZZ_CHECK(freeOfControls(route.authorization));
    const std::string request = buildTunnelRequest(endpoint, route);
    const std::string requestLine = request.substr(0, request.find("\r\n"));
    FUZZ_CHECK(requestLine ==
               "CONNECT " + endpoint.host + ":" + std::to_string(endpoint.port) + " HTTP/1.1");
    FUZZ_CHECK(freeOfControls(requestLine));
    FUZZ_CHECK(request.ends_with("\r\n\r\n") && request.find("\r\n\r\n") == request.size() - 4);
}

void checkNoProxy(const Endpoint& endpoint, std::string_view list)
{
    const bool exempt = noProxyExempts(list, endpoint.host, endpoint.port);
    if (list != "*") {
        FUZZ_CHECK(noProxyExempts(" ,," + std::string(list) + "\t, ", endpoint.host,
                                  endpoint.port) == exempt);
    }
    FUZZ_CHECK(noProxyExempts(endpoint.host, endpoint.host, endpoint.port));
    FUZZ_CHECK(noProxyExempts(std::string(list) + "," + endpoint.host + ":" +
                                  std::to_string(endpoint.port),
                              endpoint.host, endpoint.port));
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view url = fuzz::nextPiece(input);
    const std::string_view proxy = fuzz::nextPiece(input);
    const std::string_view noProxy = input;
    const std::optional<Endpoint> endpoint = Endpoint::parse(url);
    if (!endpoint) {
        return 0;
    }
    ProxyEnvironment environment;
    if (!proxy.empty()) {
        environment.emplace(endpoint->secure ? "https_proxy" : "http_proxy", std::string(proxy));
    }
    fuzz::checkRoute(*endpoint, chooseProxyRoute(*endpoint, environment));
    fuzz::checkNoProxy(*endpoint, noProxy);
    return 0;
}
