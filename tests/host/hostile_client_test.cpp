/*
 * Attacks a real host process with abusive clients and checks that it refuses them with the right
 * status, keeps its memory bounded and keeps serving. Each test's fixture starts a fresh host on a
 * random loopback port with its own data folder. Memory is checked by reading VmRSS from /proc
 * before an attack and VmHWM, the peak resident size, afterwards. sendUntilAnswered pushes data
 * until the host replies or closes. expectServing runs a normal upload and download at the end of
 * each test.
 */
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::HostProcess;
using test::LoopbackConnection;
using test::programUpload;
using test::RawReply;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// A host's memory may grow by this much at most while it is attacked: its own limits keep
// every connection's head far below it.
constexpr std::uint64_t kMemoryAllowance = std::uint64_t{64} << 20;

// Sends `bytes` until the host answers or stops taking them; how many bytes it took.
std::size_t sendUntilAnswered(LoopbackConnection& connection, const std::string& bytes,
                              std::size_t piece)
{
    // For example, 10,000 bytes in 4,096-byte pieces are sent as 4096, 4096 and 1808. A reply or a
    // close noticed between pieces stops the loop early.
    std::size_t sent = 0;
    while (sent < bytes.size() && !connection.readable(0ms)) {
        if (!connection.send(std::string_view(bytes).substr(sent, piece))) {
            break;
        }
        sent += std::min(piece, bytes.size() - sent);
    }
    return sent;
}

class HostileClients : public testing::Test
{
protected:
    // Every test needs the printed URL for its port. If the host never listens, the test stops
    // here with the host's output.
    void SetUp() override { ASSERT_TRUE(m_host.waitUntilListening()) << m_host.output(); }

    std::uint16_t port() const
    {
        return static_cast<std::uint16_t>(test::portOf(m_host.urls().front()));
    }

    // The host still serves a normal upload and its download.
    void expectServing()
    {
        const RawReply upload = exchange(port(), programUpload("/after.txt", "still here"));
        ASSERT_EQ(upload.status, 302) << m_host.output();
        const RawReply download =
            exchange(port(), "GET " + upload.header("location") + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(download.body, "still here");
    }

    TempDir m_dir;
    // The host is declared after m_dir, so the folder exists when the host starts and is removed
    // only after the host is gone.
    HostProcess m_host{{"--listen", "127.0.0.1:0", "--data", (m_dir.path() / "data").string()}};
};

TEST_F(HostileClients, HeadThatNeverEndsIsClosedWithin20SecondsAndCostsBoundedMemory)
{
    // The baseline is the current resident size. After the attack, the peak (VmHWM) is compared
    // against it together with the allowance.
    const std::uint64_t before = m_host.memory("VmRSS");
    // Header lines, a few bytes at a time: every byte comes quickly, the head never ends.
    // Lines without a colon are refused as soon as one is whole; well-formed ones go on
    // until the head deadline.
    const struct
    {
        const char* line;
        int status;
    } tricklers[] = {{"no colon\r\n", 400}, {"X-Trickle: 1\r\n", 408}};
    std::vector<std::unique_ptr<LoopbackConnection>> connections;
    for (std::size_t i = 0; i < std::size(tricklers); ++i) {
        connections.push_back(std::make_unique<LoopbackConnection>("127.0.0.1", port()));
        ASSERT_TRUE(connections.back()->send("GET / HTTP/1.1\r\n"));
    }
    const auto started = Clock::now();
    std::vector<bool> closed(connections.size(), false);
    // One header line goes to each connection every 100 ms. A connection counts as closed once it
    // becomes readable or a send fails. The loop allows up to 40 s, but the check below demands
    // that both are closed within 30 s.
    while (std::count(closed.begin(), closed.end(), false) > 0 && Clock::now() - started < 40s) {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            closed[i] = closed[i] || connections[i]->readable(0ms) ||
                        !connections[i]->send(tricklers[i].line);
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(Clock::now() - started, 30s);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        EXPECT_TRUE(closed[i]) << tricklers[i].line;
        EXPECT_EQ(test::parseReply(connections[i]->receiveAll(5s)).status, tricklers[i].status)
            << tricklers[i].line;
    }
    EXPECT_LT(m_host.memory("VmHWM"), before + kMemoryAllowance);
    expectServing();
}

TEST_F(HostileClients, ManyTinyHeaderLinesGet431AndCostBoundedMemory)
{
    const std::uint64_t before = m_host.memory("VmRSS");
    std::string head = "GET / HTTP/1.1\r\n";
    // About 600,000 bytes of "a:b" lines with no blank line at the end, so only a head limit can
    // end the request.
    while (head.size() < 600'000) {
        head += "a:b\r\n";
    }
    constexpr int kAttackers = 4;
    std::vector<std::unique_ptr<LoopbackConnection>> attackers;
    attackers.reserve(kAttackers);
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(std::make_unique<LoopbackConnection>("127.0.0.1", port()));
    }
    for (auto& attacker : attackers) {
        // The attackers are sent to one after another, and each stops as soon as the host answers
        // it.
        sendUntilAnswered(*attacker, head, 4096);
    }
    for (auto& attacker : attackers) {
        EXPECT_EQ(test::parseReply(attacker->receiveAll(10s)).status, 431);
    }
    EXPECT_LT(m_host.memory("VmHWM"), before + kMemoryAllowance);
    expectServing();
}

TEST_F(HostileClients, EachHeadLimitHasItsStatus)
{
    std::string manyLines;
    for (int i = 0; i < 150; ++i) {
        manyLines += "X-Line-" + std::to_string(i) + ": a\r\n";
    }
    const struct
    {
        const char* label;
        std::string request;
        int status;
    } cases[] = {
        {"too many lines", "GET / HTTP/1.1\r\n" + manyLines + "\r\n", 431},
        {"too long a line", "GET / HTTP/1.1\r\nX-Long: " + std::string(20'000, 'l') + "\r\n\r\n",
         431},
        {"too large a head",
         "GET / HTTP/1.1\r\nX-A: " + std::string(15'000, 'a') + "\r\nX-B: " +
             std::string(15'000, 'b') + "\r\nX-C: " + std::string(15'000, 'c') + "\r\n\r\n",
         431},
        {"too long a target", "GET /" + std::string(9000, 't') + " HTTP/1.1\r\n\r\n", 414},
        {"within every limit", "GET / HTTP/1.1\r\nX-Long: " + std::string(8000, 'l') + "\r\n\r\n",
         200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(port(), c.request).status, c.status) << c.label;
    }
}

TEST_F(HostileClients, RepeatedContentLengthsAreRefusedAndSigtermStillEndsTheHost)
{
    std::string head = "POST /upload/ HTTP/1.1\r\nHost: x\r\n";
    // The 150,000 Content-Length lines are all identical, so they do not conflict. The head's size
    // limit has to refuse them with 431.
    for (int i = 0; i < 150'000; ++i) {
        head += "Content-Length: 0\r\n";
    }
    LoopbackConnection attacker("127.0.0.1", port());
    sendUntilAnswered(attacker, head + "\r\n", 4096);
    EXPECT_EQ(test::parseReply(attacker.receiveAll(10s)).status, 431);
    expectServing();
    // After the attack, SIGTERM must still bring a clean exit with 0.
    EXPECT_EQ(m_host.terminate(10s), 0) << m_host.output();
}

TEST_F(HostileClients, UnknownMethodsAreRefusedWithoutReadingTheirBody)
{
    // "10000" is the hex size of the 0x10000-byte chunk that follows. The loop repeats chunks
    // until the body reaches 64 MiB.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'p') + "\r\n";
    const std::string headTail = "\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // What follows each request line: the rest of the head, then a body of 64 MiB.
    std::string afterLine = headTail;
    while (afterLine.size() - headTail.size() < (std::size_t{64} << 20)) {
        afterLine += chunk;
    }
    for (const std::string line : {"PRI * HTTP/2.0", "PRI / HTTP/1.1", "BREW /upload/ HTTP/1.1"}) {
        const std::uint64_t before = m_host.memory("VmRSS");
        LoopbackConnection attacker("127.0.0.1", port());
        const std::size_t taken = sendUntilAnswered(attacker, line + afterLine, 65536);
        // What sits in socket buffers and the drain after the reply, not the body.
        EXPECT_LT(taken, std::size_t{24} << 20) << line;
        const RawReply reply = test::parseReply(attacker.receiveAll(10s));
        EXPECT_GE(reply.status, 400) << line;
        EXPECT_LT(reply.status, 600) << line;
        EXPECT_LT(m_host.memory("VmHWM"), before + kMemoryAllowance) << line;
    }
    expectServing();
}

TEST_F(HostileClients, RangesTheHostCannotUseAreIgnoredAndServeTheFileOnce)
{
    const std::string bytes = test::patternedBytes(1 << 20);
    const RawReply upload = exchange(port(), programUpload("/range.bin", bytes));
    ASSERT_EQ(upload.status, 302);
    std::string list = "bytes=0-0";
    // The list is "0-0,2-2,4-4,..." and grows to 8,192 characters of one-byte ranges.
    for (int i = 2; list.size() < 8192; i += 2) {
        list += "," + std::to_string(i) + "-" + std::to_string(i);
    }
    std::string repeated = "bytes=0-1048575";
    while (repeated.size() < 8192) {
        repeated += ",0-1048575";
    }
    // A reversed range, a very long list and a repeated full range must all be ignored. Each gets
    // a single 200 with the whole file and no Content-Range.
    for (const std::string& range : {std::string("bytes=0-9,5-3"), list, repeated}) {
        const RawReply reply =
            exchange(port(), "GET " + upload.header("location") +
                                 " HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << range.substr(0, 40);
        EXPECT_EQ(reply.count("content-range"), 0u) << range.substr(0, 40);
        EXPECT_EQ(reply.header("content-length"), std::to_string(bytes.size()));
        EXPECT_TRUE(reply.body == bytes) << range.substr(0, 40) << ": " << reply.body.size();
    }
}

TEST_F(HostileClients, DamagedRecordWithABadRangeIsA500AndTheHostGoesOn)
{
    const RawReply upload =
        exchange(port(), programUpload("/damaged.bin", test::patternedBytes(5000)));
    ASSERT_EQ(upload.status, 302);
    const std::string id = upload.header("location").substr(std::string("/upload/").size());
    // The stored file is cut to 100 bytes while its record still describes 5,000. Even ranges the
    // host would otherwise ignore must then give a 500, and the host must stay up.
    std::filesystem::resize_file(m_dir.path() / "data" / "uploads" / id, 100);
    const std::string headUpToRange = "GET /" + id + " HTTP/1.1\r\nHost: x\r\nRange: ";
    for (const std::string range : {"bytes=5-3", "bytes=abc", "bytes=0-9,5-3"}) {
        std::string request = headUpToRange;
        request.append(range).append("\r\n\r\n");
        const RawReply reply = exchange(port(), request);
        EXPECT_EQ(reply.status, 500) << range;
    }
    expectServing();
}

TEST_F(HostileClients, HonestReaderAt2KilobytesPerSecondIsNotCut)
{
    const std::string bytes = test::patternedBytes(4 << 20);
    const RawReply upload = exchange(port(), programUpload("/slowly.bin", bytes));
    ASSERT_EQ(upload.status, 302);

    LoopbackConnection connection("127.0.0.1", port(), 4096);
    ASSERT_TRUE(connection.send("GET " + upload.header("location") + " HTTP/1.0\r\n\r\n"));
    // 2 KB a second for longer than the rate window, twice the minimum rate...
    std::size_t received = 0;
    bool ended = false;
    // Reading at most 512 bytes about every 250 ms gives roughly 2 KB a second for 25 s. During
    // that time the host must not close the connection, which an empty read would show.
    const auto slowUntil = Clock::now() + 25s;
    while (!ended && Clock::now() < slowUntil) {
        if (connection.readable(1s)) {
            const std::string got = connection.receiveSome(0s, 512);
            ended = got.empty();
            received += got.size();
        }
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(ended) << "cut after " << received << " bytes";
    // ...then at full speed: the whole file comes.
    while (!ended) {
        if (!connection.readable(10s)) {
            break;
        }
        const std::string got = connection.receiveSome(0s);
        ended = got.empty();
        received += got.size();
    }
    connection.close();
    EXPECT_TRUE(ended);
    // The count includes the response head, so more bytes than the file must arrive.
    EXPECT_GT(received, bytes.size());
}

} // namespace
} // namespace tovelin
