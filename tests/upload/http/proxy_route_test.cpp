/*
 * Tests how an upload picks its way to the host. chooseProxyRoute reads the proxy variables in a
 * ProxyEnvironment for the endpoint's scheme, lets no_proxy exempt the host, and parses the chosen
 * address into a host, a port and a Basic authorization. noProxyExempts is the matcher behind that
 * exemption, and base64 encodes the credentials. A route is Direct, Forward through a proxy for
 * http, or Tunnel through one for https; an address that cannot be used sets failure instead of
 * falling back to going direct.
 */
#include "upload/http/base64.h"
#include "upload/http/no_proxy.h"
#include "upload/http/proxy_route.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

using Kind = ProxyRoute::Kind;

// Only the lower-case http_proxy serves http, while https_proxy serves https in either case, lower
// case first. all_proxy, then ALL_PROXY, serve either scheme when the scheme's own variable is
// unset. Of no_proxy and NO_PROXY only the first one set is read, so a no_proxy that does not
// match keeps the proxy even when NO_PROXY would exempt the host. A port in an entry must equal
// the endpoint's port, including the default 443 for https.
TEST(ProxyRoute, VariablesInForceAsCurlReadsThem)
{
    const struct
    {
        const char* name;
        const char* url;
        ProxyEnvironment environment;
        Kind kind;
        const char* proxy; // host:port, when through one
    } cases[] = {
        {"nothing set", "http://h/upload/", {}, Kind::Direct, ""},
        {"http_proxy for http", "http://h/", {{"http_proxy", "p:3128"}}, Kind::Forward, "p:3128"},
        {"never HTTP_PROXY", "http://h/", {{"HTTP_PROXY", "p:3128"}}, Kind::Direct, ""},
        {"http_proxy is not for https", "https://h/", {{"http_proxy", "p:1"}}, Kind::Direct, ""},
        {"https_proxy tunnels", "https://h/", {{"https_proxy", "p:8"}}, Kind::Tunnel, "p:8"},
        {"HTTPS_PROXY too", "https://h/", {{"HTTPS_PROXY", "q:9"}}, Kind::Tunnel, "q:9"},
        {"lower case first",
         "https://h/",
         {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}},
         Kind::Tunnel,
         "lower:1"},
        {"https_proxy is not for http", "http://h/", {{"https_proxy", "p:1"}}, Kind::Direct, ""},
        {"all_proxy for http", "http://h/", {{"all_proxy", "a:5"}}, Kind::Forward, "a:5"},
        {"ALL_PROXY for https", "https://h/", {{"ALL_PROXY", "a:6"}}, Kind::Tunnel, "a:6"},
        {"the scheme's own first",
         "http://h/",
         {{"all_proxy", "a:5"}, {"http_proxy", "p:7"}},
         Kind::Forward,
         "p:7"},
        {"all_proxy before ALL_PROXY",
         "http://h/",
         {{"all_proxy", "a:5"}, {"ALL_PROXY", "b:6"}},
         Kind::Forward,
         "a:5"},
        {"no_proxy exempts",
         "http://h.example/",
         {{"http_proxy", "p:1"}, {"no_proxy", "example"}},
         Kind::Direct,
         ""},
        {"NO_PROXY exempts",
         "https://h.example/",
         {{"https_proxy", "p:1"}, {"NO_PROXY", "h.example"}},
         Kind::Direct,
         ""},
        {"no_proxy before NO_PROXY",
         "http://h.example/",
         {{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "h.example"}},
         Kind::Forward,
         "p:1"},
        {"no_proxy that does not fit",
         "http://h.example/",
         {{"http_proxy", "p:1"}, {"no_proxy", "h.example.org,ample"}},
         Kind::Forward,
         "p:1"},
        {"no_proxy with the endpoint's port",
         "http://127.0.0.1:8080/",
         {{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1:8080"}},
         Kind::Direct,
         ""},
        {"no_proxy with the default port",
         "https://h/",
         {{"https_proxy", "p:1"}, {"no_proxy", "h:443"}},
         Kind::Direct,
         ""},
        {"no_proxy with another port",
         "http://127.0.0.1:8080/",
         {{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1:80"}},
         Kind::Forward,
         "p:1"},
    };
    // failure stays empty in every case here, and the proxy name is checked only when the route
    // goes through a proxy.
    for (const auto& c : cases) {
        const ProxyRoute route = chooseProxyRoute(*Endpoint::parse(c.url), c.environment);
        EXPECT_EQ(route.kind, c.kind) << c.name;
        EXPECT_EQ(route.failure, "") << c.name;
        if (c.kind != Kind::Direct) {
            EXPECT_EQ(route.proxyName(), c.proxy) << c.name;
        }
    }
}

// A scheme prefix is optional, is matched ignoring case, and may end in a slash. Without a port,
// 1080 is used, and blanks around the value are trimmed. Brackets stay in host but not in
// resolvableHost. Credentials before the last @ are percent-decoded and sent as Basic: a user
// alone gets an empty password, and u:p@ss splits at the last @.
TEST(ProxyRoute, AddressForms)
{
    const struct
    {
        const char* value;
        const char* host;
        std::uint16_t port;
        const char* resolvable;
        const char* authorization;
    } cases[] = {
        {"proxy.example:3128", "proxy.example", 3128, "proxy.example", ""},
        {"http://proxy.example:3128", "proxy.example", 3128, "proxy.example", ""},
        {"HTTP://proxy.example:3128/", "proxy.example", 3128, "proxy.example", ""},
        {"http://proxy.example", "proxy.example", 1080, "proxy.example", ""},
        {"proxy.example", "proxy.example", 1080, "proxy.example", ""},
        {" 10.0.0.1:8080 ", "10.0.0.1", 8080, "10.0.0.1", ""},
        {"http://[::1]:3128", "[::1]", 3128, "::1", ""},
        {"[fe80::1]", "[fe80::1]", 1080, "fe80::1", ""},
        // Aladdin:open sesame, the classic Basic example.
        {"http://Aladdin:open%20sesame@p:1", "p", 1, "p", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"user@p:1", "p", 1, "p", "Basic dXNlcjo="},
        {"http://a%40b:c%3Ad@p:2", "p", 2, "p", "Basic YUBiOmM6ZA=="},
        {"http://u:p@ss@p:3", "p", 3, "p", "Basic dTpwQHNz"},
    };
    for (const auto& c : cases) {
        const ProxyRoute route =
            chooseProxyRoute(*Endpoint::parse("http://h/"), {{"http_proxy", c.value}});
        EXPECT_EQ(route.failure, "") << c.value;
        EXPECT_EQ(route.kind, Kind::Forward) << c.value;
        EXPECT_EQ(route.host, c.host) << c.value;
        EXPECT_EQ(route.port, c.port) << c.value;
        EXPECT_EQ(route.resolvableHost(), c.resolvable) << c.value;
        EXPECT_EQ(route.authorization, c.authorization) << c.value;
    }
}

// Only the http scheme is accepted for a proxy address, whichever variable holds it. A port of 0,
// above 65535 or not a number fails, as do a path, a query, a missing host, only blanks, an
// unclosed bracket or a space in the host. Each failure names the variable.
TEST(ProxyRoute, UnusableAddressFailsInsteadOfGoingDirect)
{
    const struct
    {
        const char* variable;
        const char* value;
        const char* failure;
    } cases[] = {
        {"http_proxy", "socks5://p:1080", "Proxy: unsupported scheme socks5 in http_proxy"},
        {"https_proxy", "https://p:443", "Proxy: unsupported scheme https in https_proxy"},
        {"ALL_PROXY", "ftp://p", "Proxy: unsupported scheme ftp in ALL_PROXY"},
        {"http_proxy", "http://", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "p:99999", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "p:port", "Proxy: cannot read the address in http_proxy"},
        {"https_proxy", "p:0", "Proxy: cannot read the address in https_proxy"},
        {"http_proxy", "http://p:1/some/path", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "http://p:1?x", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "user:pw@", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "   ", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "[::1", "Proxy: cannot read the address in http_proxy"},
        {"http_proxy", "p q:1", "Proxy: cannot read the address in http_proxy"},
    };
    for (const auto& c : cases) {
        const std::string variable = c.variable;
        // https_proxy applies only to an https endpoint, so those cases ask for one; the others
        // use http, where http_proxy and ALL_PROXY both apply.
        const bool secure = variable == "https_proxy";
        const ProxyRoute route = chooseProxyRoute(
            *Endpoint::parse(secure ? "https://h/" : "http://h/"), {{variable, c.value}});
        EXPECT_EQ(route.failure, c.failure) << c.value;
    }
}

// A lone * exempts every host. Otherwise the list is split on commas, skipping blanks and empty
// entries. A name matches the host or a dot-bounded tail of it, ignoring case and any leading or
// trailing dot, and is never resolved. Address entries compare IPv4 only with IPv4 and IPv6 only
// with IPv6, with an optional prefix length where /33 is refused. A numeric port narrows an entry
// to that port; a named port or an unclosed bracket never matches.
TEST(NoProxy, EntriesAsCurlMatchesThem)
{
    const struct
    {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool exempt;
    } cases[] = {
        {"*", "anything.example", 80, true},
        {"*", "[::1]", 80, true},
        {"*,other", "anything.example", 80, false}, // "*" counts only alone
        {"example.com", "example.com", 80, true},
        {"example.com", "www.example.com", 80, true},
        {"example.com", "nonexample.com", 80, false},
        {"example.com", "com", 80, false},
        {".example.com", "www.example.com", 80, true},
        {".example.com", "example.com", 80, true},
        {"example.com.", "www.example.com", 80, true},
        {"example.com", "www.example.com.", 80, true},
        {"EXAMPLE.com", "Www.Example.COM", 80, true},
        {"a.example, b.example ,c.example", "b.example", 80, true},
        {"a.example,,c.example", "c.example", 80, true},
        {"a.example,b.example", "c.example", 80, false},
        {"", "example.com", 80, false},
        {",", "example.com", 80, false},
        {"localhost", "localhost", 8080, true},
        {"localhost", "127.0.0.1", 8080, false}, // names are not resolved
        {"127.0.0.1", "127.0.0.1", 8080, true},
        {"127.0.0.1", "127.0.0.2", 8080, false},
        {"127.0.0.0/8", "127.1.2.3", 8080, true},
        {"127.0.0.0/8", "128.0.0.1", 8080, false},
        {"10.0.0.0/33", "10.0.0.1", 80, false},
        {"192.168.0.0/16", "192.168.255.1", 80, true},
        {"192.168.1.1/0", "192.168.1.1", 80, true}, // no bits: the whole address
        {"192.168.1.1/0", "192.168.1.2", 80, false},
        {"0.0.0.0/1", "127.0.0.1", 80, true},
        {"1.2.3", "1.2.3.4", 80, false},
        {"::1", "[::1]", 80, true},
        {"[::1]", "[::1]", 80, true},
        {"::1", "[::2]", 80, false},
        {"fe80::/10", "[fe80::1:2]", 80, true},
        {"fe80::/10", "[fec0::1]", 80, false},
        {"2001:db8::/32", "[2001:db8:0:0:0:0:0:1]", 80, true},
        {"::ffff:10.0.0.1", "[::ffff:a00:1]", 80, true},
        {"127.0.0.1", "[::1]", 80, false},
        {"::1", "127.0.0.1", 80, false},
        // A port narrows an entry to that port.
        {"example.com:8080", "www.example.com", 8080, true},
        {"example.com:8080", "www.example.com", 80, false},
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.0.0.1:8080", "127.0.0.1", 8081, false},
        {"[::1]:443", "[::1]", 443, true},
        {"[::1]:443", "[::1]", 80, false},
        {"example.com:http", "example.com", 80, false},
        {"[::1", "[::1]", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(noProxyExempts(c.list, c.host, c.port), c.exempt)
            << "'" << c.list << "' for " << c.host << ":" << c.port;
    }
}

// Output is padded with = to whole groups of four. The explicit length keeps the NUL byte in the
// input.
TEST(Base64, PaddedToWholeGroups)
{
    const struct
    {
        std::string_view bytes;
        const char* text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\0", 3), "//4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64(c.bytes), c.text) << c.text;
    }
}

} // namespace
} // namespace tovelin
