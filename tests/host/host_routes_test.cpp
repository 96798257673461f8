/*
 * Exercises the host's HTTP routes through raw requests sent to an in-process RunningHost over a
 * loopback connection. Uploads are posted as multipart bodies and must be answered with a 302 to
 * /upload/ID. Downloads at /ID or /upload/ID must return the exact bytes and a Content-Disposition
 * built from the cleaned file name. Other checks cover body size limits, 100-continue, refused
 * bodies, dropped connections, byte ranges, duplicate Content-Length headers and half-closed
 * clients. The last test restarts the host to show that stored files survive. Each test gets a
 * fresh data folder from the fixture, and heldUploads() checks whether anything was stored.
 */
#include "host/upload_limits.h"
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/host/running_host.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::LoopbackConnection;
using test::programBody;
using test::programUpload;
using test::RawReply;
using test::RunningHost;
using test::TempDir;

// An upload link is 16 characters drawn from letters, digits, '_' and '-', with nothing before
// /upload/ and nothing after the ID.
const std::regex kLocation("/upload/[A-Za-z0-9_-]{16}");

// Every byte value, and the boundary text and line breaks in every place short of a real
// delimiter (CR LF "--" boundary), so a parser that trims, stops early or re-encodes shows up.
std::string awkwardBytes()
{
    const std::string boundary(test::kProgramBoundary);
    // Each piece misses a real delimiter by one detail: a bare LF instead of CR LF, a single '-',
    // or a closing "--" that is not preceded by CR LF.
    const std::string nearDelimiters =
        "--" + boundary + "\r\n\r\n-" + boundary + "\n--" + boundary + "--\r\n";
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>(b);
        }
        bytes += nearDelimiters;
    }
    // The trailing CR LF makes the content end with what looks like the line break before a
    // delimiter, so a parser that trims it would lose two bytes.
    return bytes + "\r\n";
}

// Polls the data folder until it holds `count` entries, for at most five seconds.
bool waitForEntryCount(const std::filesystem::path& dir, std::size_t count)
{
    // Counting through heldUploads means lock files are ignored. If the count never matches within
    // the five seconds, the result is false.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test::heldUploads(dir).size() == count) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class HostRoutes : public testing::Test
{
protected:
    TempDir m_dir;
    // Members are built in declaration order. m_data needs m_dir, and m_host needs m_data, so
    // reordering these lines would pass an empty path.
    std::filesystem::path m_data = m_dir.path() / "data";
    RunningHost m_host{m_data};
};

TEST_F(HostRoutes, ProgramUploadGets302WithLocationAndEmptyBody)
{
    const RawReply reply =
        exchange(m_host.port(), programUpload("C:\\Documents\\report.txt", "abc"));
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 302 Found");
    EXPECT_TRUE(std::regex_match(reply.header("location"), kLocation)) << reply.header("location");
    // Exactly one Location header is required, and the 302 carries an empty body with an explicit
    // length of 0.
    EXPECT_EQ(reply.count("location"), 1u);
    EXPECT_EQ(reply.header("content-length"), "0");
    EXPECT_EQ(reply.body, "");
}

TEST_F(HostRoutes, DownloadReturnsTheExactBytesAndName)
{
    const std::string bytes = awkwardBytes();
    const RawReply upload = exchange(m_host.port(), programUpload("C:\\dir\\data.bin", bytes));
    ASSERT_EQ(upload.status, 302);

    const RawReply download = exchange(m_host.port(), "GET /" + test::uploadIdOf(upload) +
                                                          " HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-type"), "application/octet-stream");
    EXPECT_EQ(download.header("content-length"), std::to_string(bytes.size()));
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"data.bin\"");
    // The bytes are compared without streaming them, so a failure prints only "bytes differ"
    // instead of 800 binary bytes.
    EXPECT_TRUE(download.body == bytes) << "bytes differ";
}

TEST_F(HostRoutes, CyrillicNameComesBackThroughFilenameStar)
{
    // "Отчёт.txt" sent as Windows-1251 bytes and as UTF-8: the same name comes back.
    for (const std::string& path :
         {std::string("C:\\\xCE\xF2\xF7\xB8\xF2.txt"),
          std::string("/home/anna/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt")}) {
        // Both encodings of the name must produce the same header: underscores in the ASCII
        // filename and the UTF-8 bytes in filename*.
        const RawReply upload = exchange(m_host.port(), programUpload(path, "x"));
        ASSERT_EQ(upload.status, 302);
        const RawReply download =
            exchange(m_host.port(), "GET /" + test::uploadIdOf(upload) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(download.header("content-disposition"),
                  "attachment; filename=\"_____.txt\"; "
                  "filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.txt");
    }
}

TEST_F(HostRoutes, QuoteAndLineBreakEscapesAreDecodedThenCleaned)
{
    const RawReply upload =
        exchange(m_host.port(), programUpload("/tmp/%22odd%22%0D%0Aname.txt", "q"));
    ASSERT_EQ(upload.status, 302);
    const RawReply download =
        exchange(m_host.port(), "GET /" + test::uploadIdOf(upload) + " HTTP/1.0\r\n\r\n");
    // In the decoded name, filename* keeps the quotes percent-encoded but drops the CR LF. The
    // plain filename turns the first quote into an underscore, and the second quote together with
    // the line break also becomes a single underscore.
    EXPECT_EQ(download.header("content-disposition"),
              "attachment; filename=\"_odd_name.txt\"; filename*=UTF-8''%22odd%22name.txt");
}

TEST_F(HostRoutes, DownloadAlsoAnswersAtTheRedirectLocation)
{
    const RawReply upload = exchange(m_host.port(), programUpload("/a.txt", "same"));
    ASSERT_EQ(upload.status, 302);
    const RawReply download = exchange(m_host.port(), "GET " + upload.header("location") +
                                                          " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The /upload/ID path returned in Location serves the same file as /ID.
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "same");
}

TEST_F(HostRoutes, TwoUploadsGetDifferentLinks)
{
    const RawReply first = exchange(m_host.port(), programUpload("/same.txt", "one"));
    const RawReply second = exchange(m_host.port(), programUpload("/same.txt", "two"));
    ASSERT_EQ(first.status, 302);
    ASSERT_EQ(second.status, 302);
    // Uploads with the same name and content path still get distinct IDs, and each ID serves its
    // own bytes.
    EXPECT_NE(test::uploadIdOf(first), test::uploadIdOf(second));
    EXPECT_EQ(exchange(m_host.port(), "GET /" + test::uploadIdOf(first) + " HTTP/1.0\r\n\r\n").body,
              "one");
    EXPECT_EQ(
        exchange(m_host.port(), "GET /" + test::uploadIdOf(second) + " HTTP/1.0\r\n\r\n").body,
        "two");
}

TEST_F(HostRoutes, EmptyFileIsServedWithLengthZero)
{
    const RawReply upload = exchange(m_host.port(), programUpload("/empty", ""));
    ASSERT_EQ(upload.status, 302);
    const RawReply download =
        exchange(m_host.port(), "GET /" + test::uploadIdOf(upload) + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.status, 200);
    // A zero-byte file is still a 200 response with a Content-Length of 0, not a 204 or a 404.
    EXPECT_EQ(download.header("content-length"), "0");
    EXPECT_EQ(download.body, "");
}

TEST_F(HostRoutes, OversizedBodyIsRefusedBeforeItIsSent)
{
    // With and without asking first: either way the refusal comes from the declared length.
    for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
        const std::string head = "POST /upload/ HTTP/1.1\r\nHost: x\r\n" + expect +
                                 "Content-Type: multipart/form-data; boundary=b\r\n"
                                 "Content-Length: " +
                                 std::to_string(kMaxUploadBody + 1) + "\r\n\r\n";
        LoopbackConnection connection("127.0.0.1", m_host.port());
        ASSERT_TRUE(connection.send(head));
        // No body byte is sent.
        const RawReply reply = test::parseReply(connection.receiveAll(5s));
        EXPECT_EQ(reply.statusLine, "HTTP/1.1 413 Payload Too Large") << expect;
        // A refusal must leave neither a stored nor a partial upload behind.
        EXPECT_TRUE(test::heldUploads(m_data).empty());
    }
}

TEST_F(HostRoutes, ClientThatAsksFirstIsToldToContinue)
{
    const std::string body = programBody("/asked.txt", "asked first");
    LoopbackConnection connection("127.0.0.1", m_host.port());
    ASSERT_TRUE(connection.send("POST /upload/ HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                "Content-Type: " +
                                std::string("multipart/form-data; boundary=") +
                                std::string(test::kProgramBoundary) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    // The body is sent only after the host has answered the head. This matches a client that truly
    // waits for 100 Continue.
    ASSERT_TRUE(connection.readable(5s));
    ASSERT_TRUE(connection.send(body));
    const std::string raw = connection.receiveAll(5s);
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // The interim response has to come first, as an exact status line followed by an empty line,
    // before the final 302.
    ASSERT_EQ(raw.substr(0, interim.size()), interim);
    EXPECT_EQ(test::parseReply(raw.substr(interim.size())).status, 302);
}

TEST_F(HostRoutes, BodyOfExactlyTheLimitIsAccepted)
{
    // programBody with empty content measures the multipart framing. Filling the rest with 'z'
    // makes the whole body exactly kMaxUploadBody bytes.
    const std::string frame = programBody("/big.bin", "");
    const std::string content(kMaxUploadBody - frame.size(), 'z');
    const RawReply reply = exchange(m_host.port(), programUpload("/big.bin", content));
    ASSERT_EQ(reply.status, 302);
    const auto stored = m_host.store().find(test::uploadIdOf(reply));
    ASSERT_TRUE(stored);
    // The stored size counts only the file content, not the multipart framing around it.
    EXPECT_EQ(stored->size, content.size());
}

struct RefusedCase
{
    const char* label;
    std::string request;
    int status;
};

// gtest calls this hook to print a parameter, so failures show the label instead of the raw
// request bytes.
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.label;
}

std::string post(const std::string& contentType, const std::string& body,
                 const std::string& extraHeaders = "")
{
    // HTTP/1.0 with a Content-Length computed from the body. Each extraHeaders entry must end with
    // its own CR LF, because only the blank line after the headers is added here.
    return "POST /upload/ HTTP/1.0\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
}

TEST_F(HostRoutes, UploadWithOtherPartsKeepsTheFirstFilePart)
{
    const std::string boundary = "----formpartsboundary";
    std::string body;
    // The first part has no filename, so it counts as a form field. The second part is the first
    // file part and is the one expected to be stored. The third part is ignored.
    for (const auto& [name, filename, content] :
         {std::tuple<std::string, std::string, std::string>{"comment", "", "ignored text"},
          {"file", "picked.png", "payload"},
          {"file", "other.png", "second file part"}}) {
        body.append("--").append(boundary);
        body.append("\r\nContent-Disposition: form-data; name=\"").append(name).append("\"");
        if (!filename.empty()) {
            body.append("; filename=\"").append(filename).append("\"\r\nContent-Type: image/png");
        }
        body.append("\r\n\r\n").append(content).append("\r\n");
    }
    body += "--" + boundary + "--\r\n";
    const RawReply reply =
        exchange(m_host.port(), post("multipart/form-data; boundary=" + boundary, body));
    ASSERT_EQ(reply.status, 302);
    const RawReply download =
        exchange(m_host.port(), "GET " + reply.header("location") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.body, "payload");
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"picked.png\"");
}

const std::string kMultipart =
    "multipart/form-data; boundary=" + std::string(test::kProgramBoundary);

std::string otherPartBody()
{
    std::string body = programBody("/a.txt", "abc");
    // The length 11 is the size of name="file". Renaming the field to "data" leaves a well-formed
    // body that has no file part.
    body.replace(body.find("name=\"file\""), 11, "name=\"data\"");
    return body;
}

class RefusedUpload : public HostRoutes, public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedUpload, GetsItsStatusAndStoresNothing)
{
    const RawReply reply = exchange(m_host.port(), GetParam().request);
    EXPECT_EQ(reply.status, GetParam().status) << reply.statusLine;
    EXPECT_TRUE(test::heldUploads(m_data).empty());
}

// The expected statuses are as follows. Bodies that cannot be parsed as a file upload get 400. A
// missing length or a chunked body gets 411. A gzip encoding gets 415. A POST to another path, or
// a PUT to /upload/, gets 405. A negative length counts as malformed and gets 400. The "no closing
// delimiter" case keeps only the first 150 bytes of a valid body.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedUpload,
    testing::Values(
        RefusedCase{"no file part", post(kMultipart, otherPartBody()), 400},
        RefusedCase{"no parts at all",
                    post(kMultipart, "--" + std::string(test::kProgramBoundary) + "--\r\n"), 400},
        RefusedCase{"not multipart", post("application/octet-stream", "raw bytes"), 400},
        RefusedCase{"multipart without boundary",
                    post("multipart/form-data", programBody("/a", "b")), 400},
        RefusedCase{"no closing delimiter",
                    post(kMultipart, programBody("/a.txt", "abc").substr(0, 150)), 400},
        RefusedCase{"garbage", post(kMultipart, std::string(500, '\x01')), 400},
        RefusedCase{"no length",
                    "POST /upload/ HTTP/1.0\r\nContent-Type: " + kMultipart + "\r\n\r\n", 411},
        RefusedCase{"chunked",
                    "POST /upload/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Type: " +
                        kMultipart + "\r\n\r\n0\r\n\r\n",
                    411},
        RefusedCase{"malformed length",
                    "POST /upload/ HTTP/1.0\r\nContent-Type: " + kMultipart +
                        "\r\nContent-Length: -5\r\n\r\n",
                    400},
        RefusedCase{"compressed",
                    post(kMultipart, programBody("/a", "b"), "Content-Encoding: gzip\r\n"), 415},
        RefusedCase{"post elsewhere", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 405},
        RefusedCase{"put upload", "PUT /upload/ HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 405}));

TEST_F(HostRoutes, HangingUpMidBodyLeavesNoFile)
{
    // The upload is 1 MiB, so half of it is still large enough to reach the disk before the
    // connection is dropped.
    const std::string request = programUpload("/half.bin", std::string(1 << 20, 'h'));
    {
        LoopbackConnection connection("127.0.0.1", m_host.port());
        ASSERT_TRUE(connection.send(request.substr(0, request.size() / 2)));
        // The half that arrived is already on disk: the body is streamed, not gathered.
        ASSERT_TRUE(waitForEntryCount(m_data, 1));
        connection.close();
    }
    // Once the client is gone, the partial file must disappear within the five-second wait.
    EXPECT_TRUE(waitForEntryCount(m_data, 0))
        << "left behind: " << *test::heldUploads(m_data).begin();

    // The host goes on serving.
    EXPECT_EQ(exchange(m_host.port(), programUpload("/next.txt", "ok")).status, 302);
}

TEST_F(HostRoutes, UnknownIdentifiersGet404)
{
    // The list covers well-formed but unknown IDs on both routes, a short ID, a common browser
    // request, an encoded path traversal and a nested path. All of them must get 404.
    for (const std::string path : {"/AAAAAAAAAAAAAAAA", "/upload/AAAAAAAAAAAAAAAA", "/short",
                                   "/favicon.ico", "/..%2F..%2Fetc%2Fpasswd", "/a/b/c"}) {
        const RawReply reply = exchange(m_host.port(), "GET " + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(reply.status, 404) << path;
    }
}

TEST_F(HostRoutes, RootServesTheRussianPage)
{
    const RawReply page = exchange(m_host.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.body.find("Tovelin"), std::string::npos);
    EXPECT_NE(page.body.find("ссылк"), std::string::npos);
}

std::string get(const std::string& id, const std::string& headers)
{
    // Each header in headers must end with CR LF. The blank line ending the head is appended here.
    return "GET /" + id + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

struct RangeRequest
{
    const char* label;
    std::string range;
    int status;
    std::string contentRange; // empty: none expected
    std::size_t first;        // where the body starts in the file
    std::size_t length;       // how many bytes the body has
};

TEST_F(HostRoutes, RangesAnswerWith206Or416AndNeverMoreThanTheFile)
{
    // The bytes vary with their position, so a range served from the wrong offset shows up as a
    // mismatch.
    std::string bytes(1'000'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    }
    const RawReply upload = exchange(m_host.port(), programUpload("/range.bin", bytes));
    ASSERT_EQ(upload.status, 302);
    std::string huge = "bytes=0-52427775";
    // The same full-file range is repeated until the header is about 7,700 characters long.
    while (huge.size() < 7700) {
        huge += ",0-52427775";
    }
    const std::vector<RangeRequest> cases = {
        {"single", "bytes=0-9", 206, "bytes 0-9/1000000", 0, 10},
        {"suffix", "bytes=-5", 206, "bytes 999995-999999/1000000", 999995, 5},
        {"open-ended", "bytes=999990-", 206, "bytes 999990-999999/1000000", 999990, 10},
        {"past the end", "bytes=2000000-", 416, "bytes */1000000", 0, 0},
        {"multi", "bytes=0-0,5-9", 200, "", 0, 1'000'000},
        {"overlapping", "bytes=0-600000,400000-999999", 200, "", 0, 1'000'000},
        {"huge list", huge, 200, "", 0, 1'000'000},
        {"unreadable", "bytes=abc", 200, "", 0, 1'000'000},
    };
    for (const RangeRequest& c : cases) {
        const RawReply reply =
            exchange(m_host.port(), get(test::uploadIdOf(upload), "Range: " + c.range + "\r\n"));
        EXPECT_EQ(reply.status, c.status) << c.label;
        EXPECT_EQ(reply.header("content-range"), c.contentRange) << c.label;
        // A 416 response carries no part of the file, so length and body are not checked.
        if (c.status == 416) {
            continue;
        }
        EXPECT_EQ(reply.header("content-length"), std::to_string(c.length)) << c.label;
        EXPECT_TRUE(reply.body == bytes.substr(c.first, c.length)) << c.label;
    }
}

TEST_F(HostRoutes, ConflictingContentLengthsAreRefused)
{
    const std::string body = programBody("/a.txt", "abc");
    const std::string type = "multipart/form-data; boundary=" + std::string(test::kProgramBoundary);
    const RawReply reply =
        exchange(m_host.port(), "POST /upload/ HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nContent-Length: " + std::to_string(body.size() - 10) +
                                    "\r\n\r\n" + body);
    // Two different lengths are refused before the body is accepted, and nothing is stored.
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(test::heldUploads(m_data).empty());
    // The same length twice is one length.
    const RawReply same =
        exchange(m_host.port(), "POST /upload/ HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body);
    EXPECT_EQ(same.status, 302);
}

TEST_F(HostRoutes, HalfClosedClientStillGetsItsReply)
{
    const std::string bytes(300'000, 'q');
    for (int round = 0; round < 10; ++round) {
        LoopbackConnection upload("127.0.0.1", m_host.port());
        // After the full request is sent, finishSending() is called before reading, and the reply
        // must still arrive whole. Ten rounds make a race with the close more likely to appear.
        ASSERT_TRUE(upload.send(programUpload("/half.txt", bytes)));
        upload.finishSending();
        const RawReply stored = test::parseReply(upload.receiveAll(10s));
        ASSERT_EQ(stored.status, 302) << round;

        LoopbackConnection download("127.0.0.1", m_host.port());
        ASSERT_TRUE(download.send(get(test::uploadIdOf(stored), "")));
        download.finishSending();
        const RawReply fetched = test::parseReply(download.receiveAll(10s));
        EXPECT_EQ(fetched.status, 200) << round;
        EXPECT_TRUE(fetched.body == bytes) << round << ": " << fetched.body.size() << " bytes";
    }
}

TEST_F(HostRoutes, PartParametersInAnyOrderQuotedOrNotAndFilenameStar)
{
    struct Case
    {
        const char* label;
        std::string disposition;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"filename first", "filename=\"first.txt\"; name=\"file\"",
         "attachment; filename=\"first.txt\""},
        {"bare tokens", "name=file; filename=bare.txt", "attachment; filename=\"bare.txt\""},
        {"filename* wins", "name=file; filename=\"fallback.txt\"; filename*=UTF-8''%D0%AF.txt",
         "attachment; filename=\"_.txt\"; filename*=UTF-8''%D0%AF.txt"},
    };
    const std::string boundary = "b0undary";
    for (const Case& c : cases) {
        std::string body = "--" + boundary;
        body.append("\r\nContent-Disposition: form-data; ").append(c.disposition);
        body.append("\r\n\r\ncontent\r\n--").append(boundary).append("--\r\n");
        const RawReply upload =
            exchange(m_host.port(), post("multipart/form-data; boundary=" + boundary, body));
        ASSERT_EQ(upload.status, 302) << c.label << ": " << upload.body;
        const RawReply download = exchange(m_host.port(), get(test::uploadIdOf(upload), ""));
        EXPECT_EQ(download.header("content-disposition"), c.stored) << c.label;
        EXPECT_EQ(download.body, "content") << c.label;
    }
}

TEST(HostRestart, StoredFilesSurviveANewServer)
{
    TempDir dir;
    std::string id;
    const std::string bytes = awkwardBytes();
    {
        // RunningHost is given the folder directly here. The restart below reuses the same folder
        // once the first host has been destroyed at the end of the scope.
        RunningHost host(dir.path());
        const RawReply upload =
            exchange(host.port(), programUpload("C:\\\xCE\xF2\xF7\xB8\xF2.bin", bytes));
        ASSERT_EQ(upload.status, 302);
        id = test::uploadIdOf(upload);
    }
    RunningHost restarted(dir.path());
    const RawReply download = exchange(restarted.port(), "GET /" + id + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.status, 200);
    // After the restart, the same ID returns the same bytes and the same cleaned name.
    EXPECT_TRUE(download.body == bytes);
    EXPECT_EQ(download.header("content-disposition"),
              "attachment; filename=\"_____.bin\"; "
              "filename*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.bin");
}

} // namespace
} // namespace tovelin
