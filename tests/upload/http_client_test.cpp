/*
 * Runs HttpClient posts of a multipart file body against a scripted LoopbackServer, which follows
 * a list of Steps for each accepted connection and records what it received and sent. The Exchange
 * fixture builds each body from one fixed time so that request bytes can be compared, and
 * postAndCancel runs a post on a second thread to time how soon a cancel ends it. The tests cover
 * the request head and body, cookies kept between posts, keep-alive, and the PostResult kind,
 * message, status code and location for each reply. They also cover transport failures and
 * timeouts, progress events, and cancelling at each stage.
 */
#include "tests/support/loopback_server.h"
#include "tests/upload/exchange_test_parts.h"
#include "tests/upload/test_files.h"
#include "tests/upload/work_recorder.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"
#include "upload/upload_outcome.h"

#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::fastLimits;
using test::kCancelBound;
using test::kRedirect;
using test::LoopbackServer;
using test::Step;
using Kind = PostResult::Kind;
using SteadyClock = std::chrono::steady_clock;

class Exchange : public testing::Test
{
protected:
    // Every call writes the same a.txt, so a later call replaces the earlier content.
    std::string smallFile(const std::string& bytes = "abc")
    {
        return m_folder.write("a.txt", bytes);
    }

    // Builds a fresh body for each post with the fixed test time. m_cancel is never cancelled, so
    // only the server's script or the limits end the exchange.
    PostResult postFile(HttpClient& client, const std::string& path,
                        WorkObserver* observer = nullptr)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", path, "application/octet-stream");
        return client.post(body, observer, m_cancel);
    }

    // Posts on a thread, cancels after `delay`, and returns how long the post took to
    // return after the cancel.
    std::pair<PostResult, SteadyClock::duration>
    postAndCancel(HttpClient& client, const std::string& path, std::chrono::milliseconds delay)
    {
        Cancellation cancel;
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", path, "application/octet-stream");
        // The lambda holds body and cancel by reference; posted.get() runs before this function
        // returns, so both outlive the post.
        auto posted =
            std::async(std::launch::async, [&] { return client.post(body, nullptr, cancel); });
        // A timeout here means the post was still running when the cancel came, which the measured
        // time depends on.
        EXPECT_EQ(posted.wait_for(delay), std::future_status::timeout)
            << "the post ended before the cancel";
        // Taken just before cancel(), so the returned duration covers only the post's wind-down.
        const auto cancelled = SteadyClock::now();
        cancel.cancel();
        EXPECT_EQ(posted.wait_for(10s), std::future_status::ready);
        PostResult result = posted.get();
        return {result, SteadyClock::now() - cancelled};
    }

    test::TempDir m_folder;
    Cancellation m_cancel;
};

TEST_F(Exchange, SendsTheHeadThenTheBodyAndReadsTheLink)
{
    // One connection: the server reads a whole request, answers with kRedirect and closes.
    LoopbackServer server({{Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const std::string path = smallFile();
    const PostResult result = postFile(client, path);
    ASSERT_TRUE(server.waitFinished(1));

    EXPECT_EQ(result.kind, Kind::Redirected);
    EXPECT_EQ(result.message, "HTTP/1.1 302 Found");
    EXPECT_EQ(result.statusCode, 302);
    EXPECT_EQ(result.location, "/upload/abc");
    EXPECT_EQ(postOutcome(result, client.endpoint().linkPrefix()).text,
              "http://127.0.0.1:" + std::to_string(server.port()) + "/abc");

    const std::string request = server.records()[0].received;
    const std::string body = test::bodyBytes(path);
    FormDataBody probe(test::kBodyTime);
    // The head comes in this fixed order, with an HTTP/1.0 request line that still asks for
    // keep-alive. The Content-Type must equal that of an empty body built from the same time, so
    // it depends on the time alone, not on the parts.
    EXPECT_EQ(test::headLines(request),
              (std::vector<std::string>{
                  "POST /upload/ HTTP/1.0", "Connection: keep-alive",
                  "Content-Type: " + probe.contentType(),
                  "Content-Length: " + std::to_string(body.size()),
                  "Host: 127.0.0.1:" + std::to_string(server.port()), "Accept: text/html, */*",
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split for width
                  "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) "
                  "Gecko/2008120122 Firefox/3.0.5"}));
    // Everything after the head must be exactly the multipart body that test::bodyBytes builds for
    // the same file.
    EXPECT_EQ(test::bodyOf(request), body);
}

TEST_F(Exchange, CookiesCarryToTheNextPostByTheRules)
{
    // Of the seven cookies, only root and deep carry over. nopath has no path attribute, sec is
    // secure on plain http, old expired long ago, empty has no value, and other's path /other does
    // not cover /upload/.
    const std::string cookies =
        "HTTP/1.1 302 Found\r\n"
        "Set-Cookie: root=1; path=/\r\n"
        "Set-Cookie: nopath=2\r\n"
        "Set-Cookie: sec=3; path=/; secure\r\n"
        "Set-Cookie: old=4; path=/; expires=Thu, 01 Jan 1998 00:00:00 GMT\r\n"
        "Set-Cookie: empty=; path=/\r\n"
        "Set-Cookie: deep=5; path=/upload/\r\n"
        "Set-Cookie: other=6; path=/other\r\n"
        "Location: /upload/one\r\nContent-Length: 0\r\n\r\n";
    LoopbackServer server({{Step::readRequest(), Step::send(cookies), Step::close()},
                           {Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const std::string path = smallFile();
    EXPECT_EQ(postFile(client, path).kind, Kind::Redirected);
    EXPECT_EQ(postFile(client, path).kind, Kind::Redirected);
    ASSERT_TRUE(server.waitFinished(2));

    const auto records = server.records();
    std::vector<std::string> first = test::headLines(records[0].received);
    std::vector<std::string> second = test::headLines(records[1].received);
    // The second head must be the first plus exactly one trailing Cookie line; every other line is
    // unchanged.
    ASSERT_EQ(second.size(), first.size() + 1);
    // The cookie with the longer path, deep on /upload/, comes before root on /.
    EXPECT_EQ(second.back(), "Cookie: deep=5; root=1");
    second.pop_back();
    EXPECT_EQ(first, second);
}

TEST_F(Exchange, InterimReplyCookiesAreKeptToo)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1; path=/\r\n\r\n"
                     "HTTP/1.1 302 Found\r\nSet-Cookie: late=2; path=/\r\nLocation: /upload/z\r\n"
                     "Content-Length: 0\r\n\r\n"),
          Step::close()},
         {Step::readRequest(), Step::send(kRedirect), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const PostResult first = postFile(client, smallFile());
    // Message and location come from the final 302, not from the interim 100 head that preceded
    // it.
    EXPECT_EQ(first.message, "HTTP/1.1 302 Found");
    EXPECT_EQ(first.location, "/upload/z");
    postFile(client, smallFile());
    ASSERT_TRUE(server.waitFinished(2));
    // The cookie from the interim head is kept as well, and is sent ahead of the one from the
    // final head.
    EXPECT_EQ(test::headLines(server.records()[1].received).back(), "Cookie: early=1; late=2");
}

TEST_F(Exchange, KeepAliveConnectionStaysUntilTheNextPost)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send("HTTP/1.1 302 Found\r\nConnection: keep-alive\r\nLocation: /upload/k\r\n"
                     "Content-Length: 0\r\n\r\n"),
          Step::hold()},
         {Step::readRequest(), Step::send(kRedirect), Step::hold()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    postFile(client, smallFile());
    // The reply asked for keep-alive, so the client leaves connection 0 open after the post; 300
    // ms without a close shows it.
    EXPECT_FALSE(server.waitPeerClosed(0, 300ms));
    postFile(client, smallFile());
    // The next post closes the kept connection instead of reusing it; accepted() == 2 below shows
    // that it opened a second one.
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
    // Without keep-alive the connection is closed as soon as the exchange ends.
    EXPECT_TRUE(server.waitPeerClosed(1, 5s));
    EXPECT_EQ(server.accepted(), 2u);
}

TEST_F(Exchange, ClientClosesAKeptConnectionWhenDestroyed)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok"),
          Step::hold()}});
    {
        HttpClient client(*Endpoint::parse(server.url()), fastLimits());
        // A 200 reply ends as Returned, not Redirected.
        EXPECT_EQ(postFile(client, smallFile()).kind, Kind::Returned);
        EXPECT_FALSE(server.waitPeerClosed(0, 200ms));
    }
    // Leaving the scope destroys the client, and only then does the kept connection close.
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
}

TEST_F(Exchange, RedirectWhoseBodyNeverComesStillGivesItsLink)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send(
              "HTTP/1.1 302 Found\r\nLocation: /upload/late\r\nContent-Length: 100\r\n\r\n0123"),
          Step::hold()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const auto start = SteadyClock::now();
    const PostResult result = postFile(client, smallFile());
    // Content-Length announces 100 bytes but only four arrive, so the post waits out fastLimits'
    // read wait and reports "Read Timeout". The 302 status and Location it had already read still
    // make a link.
    EXPECT_GE(SteadyClock::now() - start, 300ms);
    EXPECT_EQ(result.message, "Read Timeout");
    EXPECT_EQ(result.statusCode, 302);
    EXPECT_EQ(postOutcome(result, "http://h/"),
              (UploadOutcome{UploadOutcome::Kind::Link, "http://h/late"}));
}

TEST_F(Exchange, DefaultLimitWaitsTwoSecondsForARedirectBody)
{
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send("HTTP/1.1 302 Found\r\nLocation: /upload/two\r\nContent-Length: 10\r\n\r\n"),
          Step::hold()}});
    // No limits are passed, so the defaults apply: the wait for the ten missing body bytes lasts
    // at least two seconds, and the 6 s bound catches a far longer one.
    HttpClient client(*Endpoint::parse(server.url()));
    const auto start = SteadyClock::now();
    const PostResult result = postFile(client, smallFile());
    const auto waited = SteadyClock::now() - start;
    EXPECT_EQ(result.message, "Read Timeout");
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 6000ms);
    EXPECT_EQ(postOutcome(result, "http://h/"),
              (UploadOutcome{UploadOutcome::Kind::Link, "http://h/two"}));
}

TEST_F(Exchange, RepliesInPiecesGiveTheSameOutcome)
{
    const std::string reply = "HTTP/1.1 302 Found\r\nSet-Cookie: s=1; path=/\r\nLocation: "
                              "/upload/slow\r\nContent-Length: 3\r\n\r\nabc";
    // Each connection answers one post of the loop below. On the second, the first 20 bytes are
    // exactly "HTTP/1.1 302 Found\r\n", so the 300 ms pause falls between the status line and the
    // headers.
    LoopbackServer server({{Step::readRequest(), Step::sendByteByByte(reply), Step::close()},
                           {Step::readRequest(), Step::sendByteByByte(reply.substr(0, 20), 20ms),
                            Step::pauseFor(300ms), Step::send(reply.substr(20)), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    for (int i = 0; i < 2; ++i) {
        const PostResult result = postFile(client, smallFile());
        EXPECT_EQ(result.message, "HTTP/1.1 302 Found");
        EXPECT_EQ(result.location, "/upload/slow");
    }
}

TEST_F(Exchange, TransportFailures)
{
    // 16400 x's make one header line longer than the line cap, after the 200 status line has
    // already been read.
    const std::string longLine = "HTTP/1.1 200 OK\r\nX: " + std::string(16400, 'x') + "\r\n\r\n";
    const struct
    {
        const char* name;
        test::Script script;
        const char* message;
        // -1 when no status line arrived; otherwise the code of the status line read before the
        // failure.
        int statusCode;
    } cases[] = {
        {"closed_without_answer",
         {Step::readRequest(), Step::close()},
         "Connection Closed Gracefully.",
         -1},
        {"closed_after_status_line",
         {Step::readRequest(), Step::send("HTTP/1.1 302 Found\r\n"), Step::close()},
         "Connection Closed Gracefully.",
         302},
        {"reset_without_answer",
         {Step::readRequest(), Step::reset()},
         "Socket Error # 10054\r\nConnection reset by peer.",
         -1},
        {"success_head_cut_short",
         {Step::readRequest(), Step::send("HTTP/1.1 200 OK\r\nServer: x\r\n"), Step::close()},
         "Undefined situation",
         200},
        {"line_too_long",
         {Step::readRequest(), Step::send(longLine), Step::close()},
         "Max line length exceeded.",
         200},
        {"header_lines_forever",
         {Step::readRequest(), Step::send("HTTP/1.1 200 OK\r\n"),
          Step::streamForever("X-Again: 0123456789abcdef\r\n")},
         "Max header size exceeded.",
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({c.script});
        HttpClient client(*Endpoint::parse(server.url()), fastLimits());
        const PostResult result = postFile(client, smallFile());
        EXPECT_EQ(result.kind, Kind::Failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.statusCode, c.statusCode);
        // Every Failed result maps to a Failure outcome that carries the message as its text.
        EXPECT_EQ(postOutcome(result, "http://h/"),
                  (UploadOutcome{UploadOutcome::Kind::Failure, c.message}));
    }
}

TEST_F(Exchange, EndlessRedirectBodyStopsAfterItsCap)
{
    // The reply has no Content-Length, so its body runs until close, and the server never closes.
    // The client stops reading at its cap, keeps the 302 status line as the message, and closes
    // the connection itself.
    LoopbackServer server(
        {{Step::readRequest(), Step::send("HTTP/1.1 302 Found\r\nLocation: /upload/cap\r\n\r\n"),
          Step::streamForever(std::string(4096, 'z'))}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.message, "HTTP/1.1 302 Found");
    EXPECT_EQ(postOutcome(result, "http://h/"),
              (UploadOutcome{UploadOutcome::Kind::Link, "http://h/cap"}));
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
}

TEST_F(Exchange, APostCarriesNothingOfTheReplyBefore)
{
    LoopbackServer server({{Step::readRequest(), Step::send(kRedirect), Step::close()},
                           {Step::readRequest(), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    EXPECT_EQ(postFile(client, smallFile()).location, "/upload/abc");
    // On the second connection the server closes without a reply. The result must not keep the
    // first post's status code or location.
    const PostResult second = postFile(client, smallFile());
    EXPECT_EQ(second.message, "Connection Closed Gracefully.");
    EXPECT_EQ(second.statusCode, -1);
    EXPECT_EQ(second.location, "");
}

TEST_F(Exchange, RefusedConnection)
{
    // A port that was just free: nothing listens there any more.
    std::uint16_t port = 0;
    {
        const LoopbackServer gone({});
        port = gone.port();
    }
    HttpClient client(*Endpoint::parse("http://127.0.0.1:" + std::to_string(port) + "/upload/"),
                      fastLimits());
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.message, "Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(result.statusCode, -1);
}

TEST_F(Exchange, NameThatCannotBeResolved)
{
    // A label over 63 characters is refused by the resolver itself, without asking anyone.
    HttpClient client(*Endpoint::parse("http://" + std::string(64, 'a') + ".test/upload/"),
                      fastLimits());
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.message, "Socket Error # 11001\r\nHost not found.");
    EXPECT_EQ(result.statusCode, -1);
    EXPECT_EQ(result.location, "");
}

TEST_F(Exchange, Ipv6Loopback)
{
    std::unique_ptr<LoopbackServer> server;
    // Building the server throws runtime_error where no IPv6 loopback can be bound, and the test
    // is then skipped.
    try {
        server = std::make_unique<LoopbackServer>(
            std::vector<test::Script>{{Step::readRequest(), Step::send(kRedirect), Step::close()}},
            test::ServerOptions{.ipv6 = true});
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    HttpClient client(*Endpoint::parse(server->url()), fastLimits());
    EXPECT_EQ(postFile(client, smallFile()).message, "HTTP/1.1 302 Found");
    ASSERT_TRUE(server->waitFinished(1));
    // The fifth head line is Host, with the IPv6 address in brackets before the port.
    EXPECT_EQ(test::headLines(server->records()[0].received)[4],
              "Host: [::1]:" + std::to_string(server->port()));
}

TEST_F(Exchange, HostAnsweringDuringTheSendIsHeard)
{
    // The host refuses the size after the head and closes with the body still coming.
    LoopbackServer server(
        {{Step::readHead(),
          Step::send("HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n"),
          Step::reset()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    // 64 MiB is far more than the socket holds, so the send is still under way when the 413 and
    // the reset arrive. The result must report the reply that was read, not the send's socket
    // error.
    const std::string big = m_folder.sized("big.bin", std::uintmax_t{64} * 1024 * 1024);
    const PostResult result = postFile(client, big);
    EXPECT_EQ(result.message, "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(result.statusCode, 413);
}

TEST_F(Exchange, HostVanishingDuringTheSendIsASocketError)
{
    LoopbackServer server({{Step::readHead(), Step::reset()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const std::string big = m_folder.sized("big.bin", std::uintmax_t{64} * 1024 * 1024);
    const PostResult result = postFile(client, big);
    // Reset or broken pipe, depending on which send call saw the reset first.
    EXPECT_TRUE(result.message == "Socket Error # 10054\r\nConnection reset by peer." ||
                result.message ==
                    "Socket Error # 10058\r\nCannot send or receive after socket is closed.")
        << result.message;
    // No status line arrived, so the status code stays -1.
    EXPECT_EQ(result.statusCode, -1);
}

TEST_F(Exchange, BodyShorterThanAnnouncedFails)
{
    LoopbackServer server({{Step::readHead(), Step::drain()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    const std::string path = m_folder.sized("shrinking.bin", 100000);
    FormDataBody body(test::kBodyTime);
    body.addFilePart("file", path, "application/octet-stream");
    // The file is cut from 100000 to 50000 bytes after the part was added. The send runs out of
    // file bytes before the announced length and fails with "No data to read."
    std::filesystem::resize_file(path, 50000);
    const PostResult result = client.post(body, nullptr, m_cancel);
    EXPECT_EQ(result.message, "No data to read.");
}

class WorkEvents : public Exchange, public testing::WithParamInterface<std::int64_t>
{
};

TEST_P(WorkEvents, BodyCountsGoInBlocksAndTheHeadNeverCounts)
{
    // length is the whole body length. The file is sized to length minus the length of a body
    // whose file is empty, so framing plus file bytes total exactly length.
    const std::int64_t length = GetParam();
    LoopbackServer server(
        {{Step::readRequest(),
          Step::send("HTTP/1.1 302 Found\r\nLocation: /upload/w\r\nContent-Length: 4\r\n\r\nbody"),
          Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());

    FormDataBody empty(test::kBodyTime);
    empty.addFilePart("file", m_folder.write("w.bin", ""), "application/octet-stream");
    const std::string path = m_folder.sized("w.bin", length - empty.length());

    test::WorkRecorder recorder;
    postFile(client, path, &recorder);
    constexpr auto kW = WorkMode::Write;
    constexpr auto kR = WorkMode::Read;
    // The first write event announces the body length alone, so the head never counts. For 40000
    // the events are begin 40000, 32768 and 40000; for 65536 they are 32768 then 65536; for 169
    // only begin and 169. The read of the 4-byte reply body follows.
    std::vector<test::WorkEvent> expected = {test::begin(kW, length)};
    for (std::int64_t sent = 32768; sent < length; sent += 32768) {
        expected.push_back(test::work(kW, sent));
    }
    expected.push_back(test::work(kW, length));
    expected.push_back(test::begin(kR, 4));
    expected.push_back(test::work(kR, 4));
    EXPECT_EQ(recorder.events, expected);
}

// Past the first two blocks, blocks of the file's bytes alone leave straight from the file.
INSTANTIATE_TEST_SUITE_P(Lengths, WorkEvents, testing::Values(40000, 65536, 169, 1000003));

TEST_F(Exchange, ConnectThatNeverCompletesTimesOut)
{
    // Its accept queue is full: the connect gets no answer at all.
    const LoopbackServer listener({}, test::ServerOptions{.neverAccept = true});
    ExchangeLimits limits = fastLimits();
    // Only the connect wait is shortened. The listener never accepts, so the connect gets no
    // answer and must run out after at least 400 ms.
    limits.connectTimeout = 400ms;
    HttpClient client(
        *Endpoint::parse("http://127.0.0.1:" + std::to_string(listener.port()) + "/upload/"),
        limits);
    const auto start = SteadyClock::now();
    const PostResult result = postFile(client, smallFile());
    EXPECT_EQ(result.message, "Connect timed out.");
    EXPECT_GE(SteadyClock::now() - start, 400ms);
}

TEST_F(Exchange, CancelDuringConnect)
{
    // Its accept queue is full: the connect gets no answer at all.
    const LoopbackServer listener({}, test::ServerOptions{.neverAccept = true});
    HttpClient client(
        *Endpoint::parse("http://127.0.0.1:" + std::to_string(listener.port()) + "/upload/"));
    // The cancel comes 300 ms into a connect that never completes; the post must return within
    // kCancelBound of it.
    const auto [result, took] = postAndCancel(client, smallFile(), 300ms);
    EXPECT_EQ(result.kind, Kind::Cancelled);
    EXPECT_LT(took, kCancelBound);
}

TEST_F(Exchange, CancelDuringSend)
{
    LoopbackServer server({{Step::readHead(), Step::hold()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    // The server reads the head and then holds, and 256 MiB fills the socket, so the send is
    // blocked when the cancel comes. After the cancel the client must close the connection.
    const std::string big = m_folder.sized("big.bin", std::uintmax_t{256} * 1024 * 1024);
    const auto [result, took] = postAndCancel(client, big, 300ms);
    EXPECT_EQ(result.kind, Kind::Cancelled);
    EXPECT_LT(took, kCancelBound);
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
}

TEST_F(Exchange, CancelWhileWaitingForTheReply)
{
    LoopbackServer server({{Step::readRequest(), Step::hold()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    // The server has read the whole request and holds without answering, so the post is waiting
    // for the reply when it is cancelled.
    const auto [result, took] = postAndCancel(client, smallFile(), 300ms);
    EXPECT_EQ(result.kind, Kind::Cancelled);
    EXPECT_LT(took, kCancelBound);
    EXPECT_TRUE(server.waitPeerClosed(0, 5s));
}

TEST_F(Exchange, CancelDuringAnEndlessSuccessBody)
{
    LoopbackServer server({{Step::readRequest(), Step::send("HTTP/1.1 200 OK\r\n\r\n"),
                            Step::streamForever(std::string(65536, 'y'))}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    // The 200 body never ends, so the post is still reading and dropping it when the cancel comes
    // 500 ms in.
    const auto [result, took] = postAndCancel(client, smallFile(), 500ms);
    EXPECT_EQ(result.kind, Kind::Cancelled);
    EXPECT_LT(took, kCancelBound);
    EXPECT_EQ(postOutcome(result, "http://h/").kind, UploadOutcome::Kind::Cancelled);
    // The body was dropped as it came: far more than any buffer went by.
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_GT(server.records()[0].bytesSent, 1024u * 1024);
}

} // namespace
} // namespace tovelin
