// The body over both ways TLS can send it: the kernel's TLS with the file's bytes going
// straight from the file, where the kernel offers it, and OpenSSL in the process. Both must
// put the same bytes on the wire with the same work events, and yield to a cancel mid-send.
#include "tests/support/kernel_tls.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_server.h"
#include "tests/upload/test_files.h"
#include "tests/upload/work_recorder.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace tovelin {

void PrintTo(KernelTls kernel, std::ostream* out)
{
    *out << (kernel == KernelTls::WhereOffered ? "KernelTls::WhereOffered" : "KernelTls::Never");
}

namespace {

using namespace std::chrono_literals;
using test::TestCertificates;
using test::TlsTestServer;
using Behaviour = TlsTestServer::Behaviour;
using SteadyClock = std::chrono::steady_clock;

constexpr char kReply[] =
    "HTTP/1.1 302 Found\r\nLocation: /upload/p\r\nContent-Length: 5\r\n\r\nhello";
// Generous: a cancel must end the post within 100 ms; sanitizer builds run slower.
constexpr auto kCancelBound = 1000ms;

ExchangeLimits fastLimits()
{
    ExchangeLimits limits;
    limits.connectTimeout = 5000ms;
    limits.errorBodyWait = 300ms;
    return limits;
}

TlsTestServer::Script script(Behaviour behaviour)
{
    const TestCertificates& certificates = TestCertificates::shared();
    return {behaviour, certificates.server.certificate, certificates.server.key, kReply, 0};
}

// The events of a body of `length` bytes sent in blocks of 32768, then the reply's.
std::vector<test::WorkEvent> eventsOf(std::int64_t length)
{
    std::vector<test::WorkEvent> events{test::begin(WorkMode::Write, length)};
    for (std::int64_t sent = 32768; sent < length; sent += 32768) {
        events.push_back(test::work(WorkMode::Write, sent));
    }
    events.push_back(test::work(WorkMode::Write, length));
    events.push_back(test::begin(WorkMode::Read, 5));
    events.push_back(test::work(WorkMode::Read, 5));
    return events;
}

// Lets a test wait until the body's sending has begun.
class FirstBlockSignal : public WorkObserver
{
public:
    void onWorkBegin(WorkMode, std::int64_t) override {}
    void onWork(WorkMode mode, std::int64_t) override
    {
        if (mode == WorkMode::Write) {
            const std::lock_guard lock(m_mutex);
            m_sent = true;
            m_changed.notify_all();
        }
    }
    bool wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_sent; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_sent = false;
};

class TlsSendPath : public testing::TestWithParam<KernelTls>
{
protected:
    void SetUp() override
    {
        if (GetParam() == KernelTls::WhereOffered) {
            if (const std::string refusal = test::kernelTlsRefusal(); !refusal.empty()) {
                GTEST_SKIP() << "the kernel TLS path cannot run here (" << refusal
                             << "); the in-process path is the Never case";
            }
        }
    }

    HttpClient client(const TlsTestServer& server) const
    {
        return HttpClient(*Endpoint::parse(server.url()), fastLimits(),
                          TlsTrust{TestCertificates::shared().caFile, GetParam()});
    }

    PostResult postFile(HttpClient& client, const std::string& path, WorkObserver* observer,
                        const Cancellation& cancel)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", path, "application/octet-stream");
        return client.post(body, observer, cancel);
    }

    test::TempDir m_folder;
};

TEST_P(TlsSendPath, BodyBytesAndWorkEventsAreThoseOfPlainHttp)
{
    FormDataBody probe(test::kBodyTime);
    probe.addFilePart("file", m_folder.write("probe.bin", ""), "application/octet-stream");
    const std::int64_t around = probe.length(); // the body's own bytes around the file's
    const auto tail = static_cast<std::int64_t>(probe.boundary().size()) + 8;
    const struct
    {
        const char* name;
        std::int64_t fileLength;
    } cases[] = {
        {"empty_file", 0},
        {"one_byte", 1},
        {"head_and_file_fill_one_block", 32768 - (around - tail)},
        {"file_ends_in_the_last_block", 40000},
        {"exactly_three_blocks", std::int64_t{3} * 32768 - around},
        {"many_blocks", 1000003},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::string content(static_cast<std::size_t>(one.fileLength), '\0');
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>(i * 131 + 7);
        }
        const std::string path = m_folder.write(std::string(one.name) + ".bin", content);
        TlsTestServer server({script(Behaviour::Serve)});
        HttpClient tls = client(server);
        test::WorkRecorder recorder;
        const std::int64_t kernelBefore = test::kernelTlsSendSessions();
        const Cancellation never;
        EXPECT_EQ(postFile(tls, path, &recorder, never).message, "HTTP/1.1 302 Found");
        ASSERT_TRUE(server.waitFinished(1));
        const std::string body = test::bodyBytes(path);
        EXPECT_EQ(test::bodyOf(server.records()[0].received), body);
        EXPECT_EQ(recorder.events, eventsOf(static_cast<std::int64_t>(body.size())));
        if (GetParam() == KernelTls::WhereOffered) {
            EXPECT_GT(test::kernelTlsSendSessions(), kernelBefore)
                << "the kernel never took the sending";
        }
    }
}

TEST_P(TlsSendPath, CancelEndsASendTheHostDoesNotRead)
{
    // Far more than the socket buffers of both ends hold: the send must wait for the host.
    const std::string path = m_folder.sized("big.bin", std::uintmax_t{64} << 20);
    TlsTestServer server({script(Behaviour::HoldAfterHandshake)});
    HttpClient tls = client(server);
    FirstBlockSignal signal;
    Cancellation cancel;
    auto posted =
        std::async(std::launch::async, [&] { return postFile(tls, path, &signal, cancel); });
    ASSERT_TRUE(signal.wait(10s)) << "no block of the body went";
    const auto cancelled = SteadyClock::now();
    cancel.cancel();
    ASSERT_EQ(posted.wait_for(10s), std::future_status::ready);
    EXPECT_LT(SteadyClock::now() - cancelled, kCancelBound);
    EXPECT_EQ(posted.get().kind, PostResult::Kind::Cancelled);
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_TRUE(server.records()[0].handshakeDone);
    EXPECT_TRUE(server.records()[0].peerClosed);
}

INSTANTIATE_TEST_SUITE_P(Paths, TlsSendPath,
                         testing::Values(KernelTls::WhereOffered, KernelTls::Never),
                         [](const testing::TestParamInfo<KernelTls>& info) {
                             return info.param == KernelTls::WhereOffered ? "KernelWhereOffered"
                                                                          : "InProcess";
                         });

} // namespace
} // namespace tovelin
