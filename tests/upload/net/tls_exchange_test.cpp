#include "tests/support/loopback_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_server.h"
#include "tests/upload/exchange_test_parts.h"
#include "tests/upload/test_files.h"
#include "tests/upload/work_recorder.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"
#include "upload/upload_outcome.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::kCancelBound;
using test::kRedirect;
using test::LoopbackServer;
using test::Step;
using test::TestCertificates;
using test::TlsTestServer;
using Behaviour = TlsTestServer::Behaviour;
using Kind = PostResult::Kind;
using SteadyClock = std::chrono::steady_clock;

ExchangeLimits fastLimits()
{
    return test::fastLimits(5000ms);
}

const TestCertificates& certificates()
{
    return TestCertificates::shared();
}

TlsTestServer::Script serving(std::string reply = kRedirect)
{
    return {Behaviour::Serve, certificates().server.certificate, certificates().server.key,
            std::move(reply), 0};
}

TlsTestServer::Script servingWith(const TestCertificates::Pair& pair)
{
    return {Behaviour::Serve, pair.certificate, pair.key, kRedirect, 0};
}

TlsTrust testTrust()
{
    return TlsTrust{certificates().caFile};
}

// Without the host line, whose port differs between two servers.
std::vector<std::string> withoutHostLine(std::vector<std::string> lines)
{
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Host: "); });
    return lines;
}

class TlsExchange : public testing::Test
{
protected:
    PostResult postFile(HttpClient& client, const std::string& path,
                        WorkObserver* observer = nullptr)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", path, "application/octet-stream");
        return client.post(body, observer, m_cancel);
    }

    test::TempDir m_folder;
    Cancellation m_cancel;
};

TEST_F(TlsExchange, SendsTheSameRequestAsOverPlainHttpAndGivesAnHttpsLink)
{
    const std::string path = m_folder.write("a.txt", std::string(100000, 'q') + "end");
    LoopbackServer plain({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    TlsTestServer secure({serving(), serving()});

    HttpClient plainClient(*Endpoint::parse(plain.url()), fastLimits());
    EXPECT_EQ(postFile(plainClient, path).message, "HTTP/1.1 302 Found");
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        HttpClient client(*Endpoint::parse(secure.url("/upload/", host)), fastLimits(),
                          testTrust());
        const PostResult result = postFile(client, path);
        EXPECT_EQ(result.message, "HTTP/1.1 302 Found");
        EXPECT_EQ(result.statusCode, 302);
        EXPECT_EQ(
            postOutcome(result, client.endpoint().linkPrefix()),
            (UploadOutcome{UploadOutcome::Kind::Link,
                           "https://" + host + ":" + std::to_string(secure.port()) + "/abc"}));
    }
    ASSERT_TRUE(plain.waitFinished(1));
    ASSERT_TRUE(secure.waitFinished(2));

    const std::string plainRequest = plain.records()[0].received;
    for (const TlsTestServer::Record& record : secure.records()) {
        EXPECT_TRUE(record.handshakeDone);
        EXPECT_EQ(withoutHostLine(test::headLines(record.received)),
                  withoutHostLine(test::headLines(plainRequest)));
        EXPECT_EQ(test::bodyOf(record.received), test::bodyBytes(path));
    }
    const std::vector<std::string> named = test::headLines(secure.records()[1].received);
    EXPECT_NE(std::ranges::find(named, "Host: localhost:" + std::to_string(secure.port())),
              named.end());
}

TEST_F(TlsExchange, LargeBodyArrivesWhole)
{
    const std::string path = m_folder.sized("big.bin", 6 * 1024 * 1024 + 123);
    TlsTestServer server({serving()});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits(), testTrust());
    test::WorkRecorder recorder;
    EXPECT_EQ(postFile(client, path, &recorder).message, "HTTP/1.1 302 Found");
    ASSERT_TRUE(server.waitFinished(1));
    const std::string body = test::bodyBytes(path);
    EXPECT_EQ(test::bodyOf(server.records()[0].received), body);
    const auto sent = recorder.only(WorkMode::Write);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), test::begin(WorkMode::Write, static_cast<std::int64_t>(body.size())));
    EXPECT_EQ(sent.back(), test::work(WorkMode::Write, static_cast<std::int64_t>(body.size())));
}

TEST_F(TlsExchange, WorkEventsAreThoseOfPlainHttp)
{
    // One TLS write per block, its records handed over together: one event per block.
    const std::string path = m_folder.write("a.txt", "x");
    FormDataBody probe(test::kBodyTime);
    probe.addFilePart("file", path, "application/octet-stream");
    const std::string file = std::string(40000 - (probe.length() - 1), 'w');
    const std::string sized = m_folder.write("b.txt", file);
    TlsTestServer server({serving("HTTP/1.1 302 Found\r\nLocation: /upload/w\r\n"
                                  "Content-Length: 5\r\n\r\nhello")});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits(), testTrust());
    test::WorkRecorder recorder;
    postFile(client, sized, &recorder);
    using test::begin;
    using test::work;
    EXPECT_EQ(recorder.events, (std::vector<test::WorkEvent>{
                                   begin(WorkMode::Write, 40000), work(WorkMode::Write, 32768),
                                   work(WorkMode::Write, 40000), begin(WorkMode::Read, 5),
                                   work(WorkMode::Read, 5)}));
}

TEST_F(TlsExchange, FailuresLeaveAClearLineAndAnEmptyReplyState)
{
    const TestCertificates& c = certificates();
    const struct
    {
        const char* name;
        TlsTestServer::Script script;
        const char* host;
        TlsTrust trust;
        std::string message;
    } cases[] = {
        {"unknown_issuer", servingWith(c.untrusted), "127.0.0.1", testTrust(),
         "SSL: certificate verify failed (unable to get local issuer certificate)"},
        {"test_ca_not_trusted", serving(), "127.0.0.1", TlsTrust{},
         "SSL: certificate verify failed (unable to get local issuer certificate)"},
        {"self_signed", servingWith(c.selfSigned), "127.0.0.1", testTrust(),
         "SSL: certificate verify failed (self-signed certificate)"},
        {"expired", servingWith(c.expired), "127.0.0.1", testTrust(),
         "SSL: certificate verify failed (certificate has expired)"},
        {"wrong_name", servingWith(c.wrongName), "localhost", testTrust(),
         "SSL: certificate name mismatch"},
        {"wrong_address", servingWith(c.wrongName), "127.0.0.1", testTrust(),
         "SSL: certificate name mismatch"},
        {"outdated_protocol",
         {Behaviour::Serve, c.server.certificate, c.server.key, kRedirect, TLS1_1_VERSION},
         "127.0.0.1",
         testTrust(),
         "SSL: handshake failed (tlsv1 alert protocol version)"},
        {"plain_http_answer",
         {Behaviour::AnswerInPlainText, "", "", "HTTP/1.1 400 Bad Request\r\n\r\n", 0},
         "127.0.0.1",
         testTrust(),
         "SSL: handshake failed (wrong version number)"},
        {"closed_mid_handshake",
         {Behaviour::CloseMidHandshake, "", "", "", 0},
         "127.0.0.1",
         testTrust(),
         "Connection Closed Gracefully."},
        {"unreadable_anchor_file", serving(), "127.0.0.1",
         TlsTrust{(m_folder.path() / "missing.pem").string()},
         "SSL: cannot read CA file " + (m_folder.path() / "missing.pem").string()},
    };
    const std::string path = m_folder.write("a.txt", "abc");
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        TlsTestServer server({one.script});
        HttpClient client(*Endpoint::parse(server.url("/upload/", one.host)), fastLimits(),
                          one.trust);
        test::WorkRecorder recorder;
        const PostResult result = postFile(client, path, &recorder);
        EXPECT_EQ(result.kind, Kind::Failed);
        EXPECT_EQ(result.message, one.message);
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_EQ(result.statusCode, -1);
        EXPECT_EQ(result.location, "");
        EXPECT_EQ(postOutcome(result, client.endpoint().linkPrefix()),
                  (UploadOutcome{UploadOutcome::Kind::Failure, one.message}));
        server.waitFinished(1);
        for (const TlsTestServer::Record& record : server.records()) {
            EXPECT_EQ(record.received.find("POST"), std::string::npos) << "the request went out";
        }
    }
}

TEST_F(TlsExchange, StalledHandshakeIsCancelled)
{
    TlsTestServer server({{Behaviour::StallHandshake, "", "", "", 0}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits(), testTrust());
    const std::string path = m_folder.write("a.txt", "abc");
    Cancellation cancel;
    FormDataBody body(test::kBodyTime);
    body.addFilePart("file", path, "application/octet-stream");
    auto posted =
        std::async(std::launch::async, [&] { return client.post(body, nullptr, cancel); });
    ASSERT_EQ(posted.wait_for(300ms), std::future_status::timeout) << "the post ended early";
    const auto cancelled = SteadyClock::now();
    cancel.cancel();
    ASSERT_EQ(posted.wait_for(10s), std::future_status::ready);
    EXPECT_LT(SteadyClock::now() - cancelled, kCancelBound);
    EXPECT_EQ(posted.get().kind, Kind::Cancelled);
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_TRUE(server.records()[0].peerClosed);
    EXPECT_FALSE(server.records()[0].received.empty()) << "no client hello reached the server";
}

TEST_F(TlsExchange, StalledHandshakeEndsWithTheConnectLimit)
{
    TlsTestServer server({{Behaviour::StallHandshake, "", "", "", 0}});
    ExchangeLimits limits = fastLimits();
    limits.connectTimeout = 600ms;
    HttpClient client(*Endpoint::parse(server.url()), limits, testTrust());
    const auto start = SteadyClock::now();
    const PostResult result = postFile(client, m_folder.write("a.txt", "abc"));
    const auto took = SteadyClock::now() - start;
    EXPECT_EQ(result.message, "Connect timed out.");
    EXPECT_EQ(result.statusCode, -1);
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(server.waitFinished(1));
}

TEST_F(TlsExchange, SecureCookiesGoOverHttpsOnly)
{
    const std::string setting = "HTTP/1.1 302 Found\r\n"
                                "Set-Cookie: sec=1; path=/; secure\r\n"
                                "Set-Cookie: plain=2; path=/\r\n"
                                "Location: /upload/c\r\nContent-Length: 0\r\n\r\n";
    const std::string path = m_folder.write("a.txt", "abc");

    TlsTestServer secure({serving(setting), serving()});
    HttpClient secureClient(*Endpoint::parse(secure.url()), fastLimits(), testTrust());
    postFile(secureClient, path);
    postFile(secureClient, path);
    ASSERT_TRUE(secure.waitFinished(2));
    EXPECT_EQ(test::headLines(secure.records()[1].received).back(), "Cookie: sec=1; plain=2");

    LoopbackServer plain({{Step::readRequest(), Step::send(setting), Step::close()},
                          {Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient plainClient(*Endpoint::parse(plain.url()), fastLimits());
    postFile(plainClient, path);
    postFile(plainClient, path);
    ASSERT_TRUE(plain.waitFinished(2));
    EXPECT_EQ(test::headLines(plain.records()[1].received).back(), "Cookie: plain=2");
}

TEST_F(TlsExchange, SuccessReplyReadUntilTheHostCloses)
{
    // The host ends the body with its close notice; the reply ends there, as over TCP.
    TlsTestServer server({serving("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole body")});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits(), testTrust());
    test::WorkRecorder recorder;
    const PostResult result = postFile(client, m_folder.write("a.txt", "abc"), &recorder);
    EXPECT_EQ(result.kind, Kind::Returned);
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(recorder.only(WorkMode::Read).back(), test::work(WorkMode::Read, 10));
}

} // namespace
} // namespace tovelin
