#include "tests/support/loopback_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tiny_proxy.h"
#include "tests/support/tls_test_server.h"
#include "tests/upload/exchange_test_parts.h"
#include "tests/upload/test_files.h"
#include "upload/body/form_data_body.h"
#include "upload/http/request_head.h"
#include "upload/http_client.h"
#include "upload/upload_outcome.h"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::fastLimits;
using test::kCancelBound;
using test::kRedirect;
using test::LoopbackServer;
using test::Step;
using test::TestCertificates;
using test::TinyProxy;
using test::TlsTestServer;
using Kind = PostResult::Kind;

constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

TlsTrust testTrust()
{
    return TlsTrust{TestCertificates::shared().caFile};
}

TlsTestServer::Script serving(const TestCertificates::Pair& pair)
{
    return {TlsTestServer::Behaviour::Serve, pair.certificate, pair.key, kRedirect, 0};
}

std::string loopbackProxy(const LoopbackServer& proxy)
{
    return "127.0.0.1:" + std::to_string(proxy.port());
}

// A port that was just free: nothing listens there any more.
std::uint16_t closedPort()
{
    const LoopbackServer gone({});
    return gone.port();
}

class ProxyExchange : public testing::Test
{
protected:
    PostResult postFile(HttpClient& client, const std::string& path)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", path, "application/octet-stream");
        return client.post(body, nullptr, m_cancel);
    }

    std::string smallFile() { return m_folder.write("a.txt", "abc"); }

    test::TempDir m_folder;
    Cancellation m_cancel;
};

TEST_F(ProxyExchange, ForwardedRequestIsTheDirectOneWithTheWholeAddressAsTarget)
{
    const std::string path = m_folder.write("a.txt", std::string(70000, 'f') + "end");
    LoopbackServer host({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    LoopbackServer proxy({{Step::readRequest(), Step::send(kRedirect), Step::close()}});

    HttpClient direct(*Endpoint::parse(host.url()), fastLimits());
    EXPECT_EQ(postFile(direct, path).message, "HTTP/1.1 302 Found");
    HttpClient proxied(*Endpoint::parse(host.url()), fastLimits(), {},
                       {{"http_proxy", "http://" + loopbackProxy(proxy)}});
    const PostResult result = postFile(proxied, path);
    EXPECT_EQ(postOutcome(result, proxied.endpoint().linkPrefix()),
              (UploadOutcome{UploadOutcome::Kind::Link,
                             "http://127.0.0.1:" + std::to_string(host.port()) + "/abc"}));
    ASSERT_TRUE(host.waitFinished(1));
    ASSERT_TRUE(proxy.waitFinished(1));
    EXPECT_EQ(host.accepted(), 1u) << "the proxied post went to the host";

    std::string expected = host.records()[0].received;
    const std::string target = "http://127.0.0.1:" + std::to_string(host.port()) + "/upload/";
    expected.replace(expected.find("/upload/"), 8, target);
    EXPECT_TRUE(proxy.records()[0].received == expected)
        << test::headLines(proxy.records()[0].received).front();
}

TEST_F(ProxyExchange, ForwardingProxyGetsItsCredentials)
{
    LoopbackServer proxy({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    // The host's name is the proxy's to resolve: this one exists nowhere.
    HttpClient client(*Endpoint::parse("http://files.invalid/upload/"), fastLimits(), {},
                      {{"http_proxy", "http://Aladdin:open%20sesame@" + loopbackProxy(proxy)}});
    EXPECT_EQ(postFile(client, smallFile()).message, "HTTP/1.1 302 Found");
    ASSERT_TRUE(proxy.waitFinished(1));
    const std::vector<std::string> lines = test::headLines(proxy.records()[0].received);
    EXPECT_EQ(lines.front(), "POST http://files.invalid/upload/ HTTP/1.0");
    EXPECT_EQ(lines.back(), "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST_F(ProxyExchange, TunnelIsAskedForAndTheHandshakeRunsInsideIt)
{
    // The proxy grants the tunnel and then no host answers in it: what the client says
    // next is its TLS hello, and the handshake, not the proxy, runs out of time.
    LoopbackServer proxy({{Step::readHead(), Step::send(kEstablished), Step::readHead()}});
    ExchangeLimits limits = fastLimits();
    limits.connectTimeout = 1000ms;
    HttpClient client(*Endpoint::parse("https://files.invalid:8443/upload/"), limits, testTrust(),
                      {{"https_proxy", loopbackProxy(proxy)}});
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.kind, Kind::Failed);
    EXPECT_EQ(result.message, "Connect timed out.");
    ASSERT_TRUE(proxy.waitFinished(1));
    const std::string received = proxy.records()[0].received;
    const std::string request = "CONNECT files.invalid:8443 HTTP/1.1\r\n"
                                "Host: files.invalid:8443\r\n"
                                "User-Agent: " +
                                std::string(kUserAgent) + "\r\n\r\n";
    ASSERT_TRUE(received.starts_with(request)) << received.substr(0, 200);
    // A TLS handshake record follows the request.
    ASSERT_GT(received.size(), request.size());
    EXPECT_EQ(received[request.size()], '\x16');
}

TEST_F(ProxyExchange, FailuresOnTheWayToTheProxyNameIt)
{
    const struct
    {
        const char* name;
        test::Script script; // empty: a port where nothing listens
        const char* scheme;
        std::string message; // after "Proxy 127.0.0.1:PORT: "
    } cases[] = {
        {"closed port, http", {}, "http", "Socket Error # 10061\r\nConnection refused."},
        {"closed port, https", {}, "https", "Socket Error # 10061\r\nConnection refused."},
        {"tunnel forbidden",
         {Step::readHead(),
          Step::send("HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden"),
          Step::close()},
         "https",
         "HTTP/1.0 403 Forbidden"},
        {"credentials wanted",
         {Step::readHead(),
          Step::send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n"),
          Step::hold()},
         "https",
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"hung up without answer",
         {Step::readHead(), Step::close()},
         "https",
         "Connection Closed Gracefully."},
        {"hung up inside the answer",
         {Step::readHead(), Step::send("HTTP/1.1 200 Connection established\r\n"), Step::close()},
         "https",
         "Connection Closed Gracefully."},
        {"reset",
         {Step::readHead(), Step::reset()},
         "https",
         "Socket Error # 10054\r\nConnection reset by peer."},
        {"endless answer line",
         {Step::readHead(), Step::streamForever("x")},
         "https",
         "Max line length exceeded."},
        {"never answers", {Step::readHead(), Step::hold()}, "https", "Connect timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LoopbackServer> proxy;
        std::uint16_t port = 0;
        if (c.script.empty()) {
            port = closedPort();
        } else {
            proxy.emplace(std::vector<test::Script>{c.script});
            port = proxy->port();
        }
        const std::string scheme = c.scheme;
        ExchangeLimits limits = fastLimits();
        limits.connectTimeout = 1000ms;
        HttpClient client(*Endpoint::parse(scheme + "://files.invalid/upload/"), limits,
                          testTrust(), {{scheme + "_proxy", "127.0.0.1:" + std::to_string(port)}});
        const PostResult result = postFile(client, smallFile());
        EXPECT_EQ(result.kind, Kind::Failed);
        EXPECT_EQ(result.message, "Proxy 127.0.0.1:" + std::to_string(port) + ": " + c.message);
        EXPECT_EQ(result.statusCode, -1);
    }
}

TEST_F(ProxyExchange, ProxyThatCannotBeResolvedIsNamed)
{
    // A label over 63 characters is refused by the resolver itself, without asking anyone.
    const std::string name = std::string(64, 'p') + ".test";
    HttpClient client(*Endpoint::parse("http://127.0.0.1:1/upload/"), fastLimits(), {},
                      {{"http_proxy", name + ":3128"}});
    EXPECT_EQ(postFile(client, smallFile()).message,
              "Proxy " + name + ":3128: Socket Error # 11001\r\nHost not found.");
}

TEST_F(ProxyExchange, UnusableVariableFailsWithoutAnyConnection)
{
    LoopbackServer host({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient client(*Endpoint::parse(host.url()), fastLimits(), {},
                      {{"http_proxy", "socks5://127.0.0.1:" + std::to_string(host.port())}});
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.kind, Kind::Failed);
    EXPECT_EQ(result.message, "Proxy: unsupported scheme socks5 in http_proxy");
    EXPECT_EQ(host.accepted(), 0u);
}

TEST_F(ProxyExchange, ExemptHostIsReachedDirectly)
{
    LoopbackServer host({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    LoopbackServer proxy({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient client(
        *Endpoint::parse(host.url()), fastLimits(), {},
        {{"http_proxy", loopbackProxy(proxy)}, {"no_proxy", "localhost,127.0.0.0/8"}});
    EXPECT_EQ(postFile(client, smallFile()).message, "HTTP/1.1 302 Found");
    ASSERT_TRUE(host.waitFinished(1));
    EXPECT_EQ(test::headLines(host.records()[0].received).front(), "POST /upload/ HTTP/1.0");
    EXPECT_EQ(proxy.accepted(), 0u);
}

TEST_F(ProxyExchange, CancelEndsTheWaitForTheTunnel)
{
    LoopbackServer proxy({{Step::readHead(), Step::hold()}});
    ExchangeLimits limits = fastLimits();
    limits.connectTimeout = 60s;
    HttpClient client(*Endpoint::parse("https://files.invalid/upload/"), limits, testTrust(),
                      {{"https_proxy", loopbackProxy(proxy)}});
    const std::string path = smallFile();
    Cancellation cancel;
    FormDataBody body(test::kBodyTime);
    body.addFilePart("file", path, "application/octet-stream");
    auto posted =
        std::async(std::launch::async, [&] { return client.post(body, nullptr, cancel); });
    // The proxy has read the request once its script moves on to holding.
    const auto readDeadline = std::chrono::steady_clock::now() + 10s;
    while (proxy.records().empty() || proxy.records()[0].received.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), readDeadline);
        std::this_thread::sleep_for(5ms);
    }
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.cancel();
    ASSERT_EQ(posted.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(posted.get().kind, Kind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, kCancelBound);
}

// Through a real proxy on loopback: Debian's tinyproxy.
class RealProxyExchange : public ProxyExchange
{
protected:
    void SetUp() override
    {
        if (!TinyProxy::installed()) {
            GTEST_SKIP() << "tinyproxy is not installed";
        }
    }
};

TEST_F(RealProxyExchange, TlsRequestThroughTheTunnelIsTheDirectOne)
{
    const std::string path = m_folder.write("a.txt", std::string(200000, 't') + "end");
    const TestCertificates& certificates = TestCertificates::shared();
    TlsTestServer host({serving(certificates.server), serving(certificates.server)});
    TinyProxy proxy({host.port()});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();

    HttpClient direct(*Endpoint::parse(host.url("/upload/", "localhost")), fastLimits(),
                      testTrust());
    EXPECT_EQ(postFile(direct, path).message, "HTTP/1.1 302 Found");
    HttpClient proxied(*Endpoint::parse(host.url("/upload/", "localhost")), fastLimits(),
                       testTrust(), {{"https_proxy", proxy.url()}});
    const PostResult result = postFile(proxied, path);
    EXPECT_EQ(postOutcome(result, proxied.endpoint().linkPrefix()),
              (UploadOutcome{UploadOutcome::Kind::Link,
                             "https://localhost:" + std::to_string(host.port()) + "/abc"}));
    ASSERT_TRUE(host.waitFinished(2));
    const std::vector<TlsTestServer::Record> records = host.records();
    EXPECT_TRUE(records[1].handshakeDone);
    EXPECT_TRUE(records[1].received == records[0].received);
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(host.port())),
              std::string::npos)
        << proxy.log();
}

TEST_F(RealProxyExchange, EndHostsNameIsCheckedThroughTheTunnel)
{
    // The proxy is reached at 127.0.0.1, which the certificate would not name either; what
    // counts is the end host's name.
    const TestCertificates& certificates = TestCertificates::shared();
    TlsTestServer host({serving(certificates.wrongName)});
    TinyProxy proxy({host.port()});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    HttpClient client(*Endpoint::parse(host.url("/upload/", "localhost")), fastLimits(),
                      testTrust(), {{"https_proxy", proxy.url()}});
    EXPECT_EQ(postFile(client, smallFile()).message, "SSL: certificate name mismatch");
}

TEST_F(RealProxyExchange, RefusedTunnelIsAFailureNamingTheProxy)
{
    // This proxy tunnels to no port of the host's.
    TlsTestServer host({serving(TestCertificates::shared().server)});
    TinyProxy proxy({});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    HttpClient client(*Endpoint::parse(host.url()), fastLimits(), testTrust(),
                      {{"HTTPS_PROXY", proxy.url()}});
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.kind, Kind::Failed);
    EXPECT_EQ(result.message, "Proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                  ": HTTP/1.1 403 Access violation");
    EXPECT_EQ(host.accepted(), 0u);
}

TEST_F(RealProxyExchange, PlainRequestIsForwardedWithItsBodyWhole)
{
    const std::string path = m_folder.write("a.txt", std::string(300000, 'p') + "end");
    LoopbackServer host({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    TinyProxy proxy({});
    ASSERT_TRUE(proxy.waitUntilListening()) << proxy.log();
    HttpClient client(*Endpoint::parse(host.url()), fastLimits(), {},
                      {{"http_proxy", proxy.url()}});
    const PostResult result = postFile(client, path);
    EXPECT_EQ(postOutcome(result, client.endpoint().linkPrefix()),
              (UploadOutcome{UploadOutcome::Kind::Link,
                             "http://127.0.0.1:" + std::to_string(host.port()) + "/abc"}));
    ASSERT_TRUE(host.waitFinished(1));
    EXPECT_TRUE(test::bodyOf(host.records()[0].received) == test::bodyBytes(path));
    EXPECT_NE(proxy.log().find("POST " + host.url() + " HTTP/1.0"), std::string::npos)
        << proxy.log();
}

} // namespace
} // namespace tovelin
