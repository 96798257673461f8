// Work events on the send side when the system takes the body in pieces: a host with a
// small receive buffer stops reading after the head until the client's socket is full,
// so the send call that fills it takes less than it was offered.
#include "tests/support/loopback_server.h"
#include "tests/upload/test_files.h"
#include "tests/upload/work_recorder.h"
#include "upload/body/form_data_body.h"
#include "upload/http_client.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovelin {
namespace {

constexpr int kReceiveBuffer = 4096;
// Larger than the most the system lets a socket hold (4 MiB by default), so it cannot all
// go out at once.
constexpr std::uintmax_t kFileLength = std::uintmax_t{6} * 1024 * 1024;

// Reads the head, holds until the client's socket is full, then reads up to `stopAfter`
// body bytes and answers with a redirect, or resets the connection when it stopped early.
test::LoopbackServer slowHost(std::uint64_t stopAfter = std::uint64_t(-1))
{
    using test::Step;
    test::ServerOptions options;
    options.receiveBuffer = kReceiveBuffer;
    options.keepReceived = 0;
    const Step end = stopAfter == std::uint64_t(-1)
                         ? Step::send("HTTP/1.1 302 Found\r\nLocation: /upload/s\r\n"
                                      "Content-Length: 0\r\n\r\n")
                         : Step::reset();
    return test::LoopbackServer(
        {{Step::readHead(), Step::holdUntilSendBlocked(), Step::readBody(stopAfter), end}},
        options);
}

// Body bytes the host read; valid once the post has returned.
std::uint64_t bodyRead(test::LoopbackServer& host)
{
    EXPECT_TRUE(host.waitFinished(1));
    const std::vector<test::ConnectionRecord> records = host.records();
    return records.empty() ? 0 : records.front().bodyBytes;
}

std::vector<std::int64_t> sendCounts(const test::WorkRecorder& recorder)
{
    std::vector<std::int64_t> counts;
    for (const test::WorkEvent& event : recorder.only(WorkMode::Write)) {
        if (!event.begin) {
            counts.push_back(event.value);
        }
    }
    return counts;
}

bool hasPartialSend(const std::vector<std::int64_t>& counts, std::int64_t length)
{
    return std::ranges::any_of(
        counts, [length](std::int64_t count) { return count % 32768 != 0 && count != length; });
}

class SendProgress : public testing::Test
{
protected:
    PostResult post(HttpClient& client, test::WorkRecorder& recorder)
    {
        FormDataBody body(test::kBodyTime);
        body.addFilePart("file", m_path, "application/octet-stream");
        m_length = body.length();
        return client.post(body, &recorder, m_cancel);
    }

    test::TempDir m_folder;
    std::string m_path = m_folder.sized("big.bin", kFileLength);
    std::int64_t m_length = 0;
    Cancellation m_cancel;
};

TEST_F(SendProgress, EverySendCallReportsTheCountSoFar)
{
    test::LoopbackServer host = slowHost();
    HttpClient client(*Endpoint::parse(host.url()));
    test::WorkRecorder recorder;
    EXPECT_EQ(post(client, recorder).message, "HTTP/1.1 302 Found");
    const std::vector<std::int64_t> counts = sendCounts(recorder);

    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::ranges::is_sorted(counts));
    EXPECT_EQ(std::ranges::adjacent_find(counts), counts.end()) << "an event without progress";
    EXPECT_EQ(counts.back(), m_length);
    EXPECT_EQ(static_cast<std::int64_t>(bodyRead(host)), m_length);
    EXPECT_GT(counts.size(), static_cast<std::size_t>(m_length / 32768) + 1)
        << "no send call took less than its block";
    EXPECT_TRUE(hasPartialSend(counts, m_length));
}

TEST_F(SendProgress, ABlockCutShortReportsWhatWentOut)
{
    test::LoopbackServer host = slowHost(200000);
    HttpClient client(*Endpoint::parse(host.url()));
    test::WorkRecorder recorder;
    const PostResult result = post(client, recorder);
    const std::vector<std::int64_t> counts = sendCounts(recorder);

    EXPECT_EQ(result.kind, PostResult::Kind::Failed);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::ranges::is_sorted(counts));
    // Whatever the host read had left through send calls that were reported.
    EXPECT_GE(counts.back(), static_cast<std::int64_t>(bodyRead(host)));
    EXPECT_LT(counts.back(), m_length);
    EXPECT_TRUE(hasPartialSend(counts, m_length));
}

} // namespace
} // namespace tovelin
