#include "tests/support/loopback_server.h"
#include "tests/upload/test_files.h"
#include "upload/http_client.h"
#include "upload/upload_job.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Step;
using Shown = UploadOutcome::Kind;

ExchangeLimits fastLimits()
{
    ExchangeLimits limits;
    limits.connectTimeout = 3000ms;
    limits.errorBodyWait = 300ms;
    return limits;
}

std::string redirectTo(const std::string& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

enum class File
{
    ThreeBytes,
    Empty,
    Missing
};

struct JobCase
{
    const char* name;
    File file;
    test::Script script;
    bool cancelled;
    Shown kind;
    std::string text; // "@" stands for the server's link prefix
    bool posts;       // the host saw a request
};

TEST(UploadJob, OutcomeTable)
{
    const std::string kRefused = "Недопустимый размер файла";
    const JobCase cases[] = {
        {"link_from_302",
         File::ThreeBytes,
         {Step::readRequest(), Step::send(redirectTo("/upload/abc")), Step::close()},
         false,
         Shown::Link,
         "@abc",
         true},
        {"302_without_marker_appends_whole",
         File::ThreeBytes,
         {Step::readRequest(), Step::send(redirectTo("/files/abc")), Step::close()},
         false,
         Shown::Link,
         "@/files/abc",
         true},
        {"2xx_shows_nothing",
         File::ThreeBytes,
         {Step::readRequest(), Step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
          Step::close()},
         false,
         Shown::Nothing,
         "",
         true},
        {"4xx_shows_its_status_line",
         File::ThreeBytes,
         {Step::readRequest(),
          Step::send("HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n"),
          Step::close()},
         false,
         Shown::Failure,
         "HTTP/1.1 413 Request Entity Too Large",
         true},
        {"other_redirect_shows_its_status_line",
         File::ThreeBytes,
         {Step::readRequest(),
          Step::send("HTTP/1.1 301 Moved\r\nLocation: /upload/x\r\nContent-Length: 0\r\n\r\n"),
          Step::close()},
         false,
         Shown::Failure,
         "HTTP/1.1 301 Moved",
         true},
        {"transport_failure_shows_its_message",
         File::ThreeBytes,
         {Step::readRequest(), Step::close()},
         false,
         Shown::Failure,
         "Connection Closed Gracefully.",
         true},
        {"empty_file_is_refused",
         File::Empty,
         {Step::readRequest(), Step::close()},
         false,
         Shown::Refused,
         kRefused,
         false},
        {"unopenable_file_is_an_open_failure",
         File::Missing,
         {Step::readRequest(), Step::close()},
         false,
         Shown::OpenFailed,
         "Cannot open file \"#\". No such file or directory",
         false},
        {"cancelled_before_the_post",
         File::ThreeBytes,
         {Step::readRequest(), Step::close()},
         true,
         Shown::Cancelled,
         "",
         false},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        std::string path = (folder.path() / "missing.bin").string();
        if (c.file == File::ThreeBytes) {
            path = folder.write("a.bin", "abc");
        } else if (c.file == File::Empty) {
            path = folder.write("empty.bin", "");
        }
        LoopbackServer server({c.script});
        HttpClient client(*Endpoint::parse(server.url()), fastLimits());
        Cancellation cancel;
        if (c.cancelled) {
            cancel.cancel();
        }
        UploadJob job(path, test::kBodyTime);
        const UploadOutcome outcome = job.run(client, nullptr, cancel);

        std::string text = c.text;
        if (const auto at = text.find('@'); at != std::string::npos) {
            text.replace(at, 1, client.endpoint().linkPrefix());
        }
        if (const auto at = text.find('#'); at != std::string::npos) {
            text.replace(at, 1, path);
        }
        EXPECT_EQ(outcome, (UploadOutcome{c.kind, text}));
        if (c.posts) {
            ASSERT_TRUE(server.waitFinished(1));
            EXPECT_EQ(test::bodyOf(server.records()[0].received), test::bodyBytes(path));
        } else {
            EXPECT_EQ(server.accepted(), 0u);
        }
    }
}

TEST(UploadJob, SendsTheFileAsItWasWhenMeasured)
{
    test::TempDir folder;
    const std::string path = folder.write("a.bin", "first");
    const std::string expected = test::bodyBytes(path);
    UploadJob job(path, test::kBodyTime);
    EXPECT_EQ(job.byteSize(), 5);
    // Another file takes the name before the post: the open taken for the size check is the
    // one that is sent.
    const std::string other = folder.write("b.bin", "a longer replacement");
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

    LoopbackServer server(
        {{Step::readRequest(), Step::send(redirectTo("/upload/x")), Step::close()}});
    HttpClient client(*Endpoint::parse(server.url()), fastLimits());
    Cancellation cancel;
    EXPECT_EQ(job.run(client, nullptr, cancel).kind, Shown::Link);
    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(test::bodyOf(server.records()[0].received), expected);
}

} // namespace
} // namespace tovelin
