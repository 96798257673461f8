#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/host/running_host.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::LoopbackConnection;
using test::programUpload;
using test::RawReply;
using test::RunningHost;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// The rules scaled down so that a test sees them act within seconds: a head must arrive
// within 1 s, and a transfer must move 20 KB in any 2 s.
ServerSettings quickRules(std::size_t maxPerAddress = 0)
{
    ServerSettings settings;
    settings.maxPerAddress = maxPerAddress;
    settings.rules.headTime = 1s;
    settings.rules.rateWindow = 2s;
    settings.rules.minBytesPerWindow = std::uint64_t{20} * 1024;
    settings.rules.lingerTime = 200ms;
    return settings;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Sends `bytes` one piece at a time with a pause between pieces, until the peer stops
// taking them or the wait runs out; true when the host cut the connection.
bool trickleUntilCut(LoopbackConnection& connection, const std::string& bytes, std::size_t piece,
                     std::chrono::milliseconds pause, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    std::size_t at = 0;
    while (Clock::now() < deadline) {
        // A reply or the close shows as readable.
        if (connection.readable(0ms)) {
            return true;
        }
        if (!connection.send(bytes.substr(at % bytes.size(), piece))) {
            return true;
        }
        at += piece;
        std::this_thread::sleep_for(pause);
    }
    return false;
}

class SlowClients : public testing::Test
{
protected:
    TempDir m_dir;
    std::filesystem::path m_data = m_dir.path() / "data";
    RunningHost m_host{m_data, quickRules()};
};

TEST_F(SlowClients, HeadTricklerIsCutAtTheHeadDeadline)
{
    // Each byte comes well within any per-read timeout; only a deadline for the whole head
    // ends this.
    LoopbackConnection trickler("127.0.0.1", m_host.port());
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(10000, 'p');
    EXPECT_TRUE(trickleUntilCut(trickler, head, 1, 100ms, 10s));
}

TEST_F(SlowClients, IdleConnectionIsCut)
{
    LoopbackConnection idle("127.0.0.1", m_host.port());
    EXPECT_TRUE(idle.readable(10s));
    EXPECT_EQ(idle.receiveAll(1s), "");
}

TEST_F(SlowClients, SlowBodyIsCutAndItsPartialFileRemoved)
{
    const std::string request = programUpload("/slow.bin", std::string(1 << 20, 's'));
    LoopbackConnection uploader("127.0.0.1", m_host.port());
    ASSERT_TRUE(uploader.send(request.substr(0, 2000)));
    ASSERT_TRUE(waitUntil([&] { return test::heldUploads(m_data).size() == 1; }, 5s));
    // 1 KB every 200 ms: 5 KB/s, below the scaled-down 10 KB/s.
    EXPECT_TRUE(trickleUntilCut(uploader, request.substr(2000), 1024, 200ms, 15s));
    EXPECT_TRUE(waitUntil([&] { return test::heldUploads(m_data).empty(); }, 5s))
        << *test::heldUploads(m_data).begin();
}

TEST_F(SlowClients, UploadAboveTheMinimumRateIsStored)
{
    // 8 KB every 100 ms: 80 KB/s for 3 s, longer than the window, well above its minimum.
    const std::string request =
        programUpload("/steady.bin", std::string(std::size_t{240} * 1024, 'k'));
    LoopbackConnection uploader("127.0.0.1", m_host.port());
    for (std::size_t at = 0; at < request.size(); at += 8192) {
        ASSERT_TRUE(uploader.send(request.substr(at, 8192)));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(test::parseReply(uploader.receiveAll(10s)).status, 302);
}

TEST_F(SlowClients, DownloadThatIsNeverReadIsCut)
{
    const std::string bytes(32 << 20, 'd');
    const RawReply upload = exchange(m_host.port(), programUpload("/big.bin", bytes));
    ASSERT_EQ(upload.status, 302);
    const std::string id = upload.header("location").substr(std::string("/upload/").size());

    LoopbackConnection connection("127.0.0.1", m_host.port(), 4096);
    ASSERT_TRUE(connection.send("GET /" + id + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Not a byte read for longer than the window...
    std::this_thread::sleep_for(5s);
    // ...after which the host has given up: what was buffered comes, then the end.
    std::size_t received = 0;
    const auto deadline = Clock::now() + 10s;
    bool ended = false;
    while (Clock::now() < deadline) {
        if (!connection.readable(1s)) {
            continue;
        }
        const std::string got = connection.receiveSome();
        if (got.empty()) {
            ended = true;
            break;
        }
        received += got.size();
    }
    connection.close();
    EXPECT_TRUE(ended);
    EXPECT_LT(received, bytes.size());
}

TEST_F(SlowClients, NormalClientsAreServedAmidTricklersAndIdlers)
{
    std::vector<std::unique_ptr<LoopbackConnection>> crowd;
    for (int i = 0; i < 150; ++i) {
        crowd.push_back(std::make_unique<LoopbackConnection>("127.0.0.1", m_host.port()));
        crowd.back()->send(i % 2 == 0 ? "G" : "");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t round = 0; !done; ++round) {
            for (std::size_t i = 0; i < crowd.size(); i += 2) {
                crowd[i]->send("E");
            }
            std::this_thread::sleep_for(300ms);
        }
    });
    const RawReply upload = exchange(m_host.port(), programUpload("/normal.txt", "normal"));
    EXPECT_EQ(upload.status, 302);
    const RawReply download =
        exchange(m_host.port(), "GET " + upload.header("location") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(download.body, "normal");
    done = true;
    trickle.join();
}

TEST(ConnectionLimit, OneAddressHoldsOnlyItsShare)
{
    TempDir dir;
    constexpr std::size_t kShare = 3;
    RunningHost host(dir.path(), quickRules(kShare));
    std::vector<std::unique_ptr<LoopbackConnection>> held;
    held.reserve(kShare);
    for (std::size_t i = 0; i < kShare; ++i) {
        held.push_back(std::make_unique<LoopbackConnection>("127.0.0.1", host.port()));
    }
    // Connections are admitted in the order they came: the fourth finds the three in.
    LoopbackConnection extra("127.0.0.1", host.port());
    extra.send("GET / HTTP/1.0\r\n\r\n");
    const RawReply refused = test::parseReply(extra.receiveAll(5s));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("retry-after"), "10");
    held.clear();
    EXPECT_TRUE(waitUntil(
        [&] { return exchange(host.port(), "GET / HTTP/1.0\r\n\r\n").status == 200; }, 5s));
}

TEST(ServerStop, CutsWaitingConnectionsAtOnceAndLetsAnUploadFinish)
{
    TempDir dir;
    ServerSettings settings = quickRules();
    settings.rules.headTime = 30s; // only the stop may end the idle connection here
    RunningHost host(dir.path(), settings);
    LoopbackConnection idle("127.0.0.1", host.port());
    const std::string request =
        programUpload("/finishing.bin", std::string(std::size_t{400} * 1024, 'f'));
    LoopbackConnection uploader("127.0.0.1", host.port());
    ASSERT_TRUE(uploader.send(request.substr(0, 1000)));
    ASSERT_TRUE(waitUntil([&] { return test::heldUploads(dir.path()).size() == 1; }, 5s));

    auto stopped = std::async(std::launch::async, [&] { host.server().stop(10s); });
    EXPECT_TRUE(idle.readable(3s)) << "the idle connection was not cut";
    // The upload under way goes on and is stored.
    constexpr std::size_t kPiece = std::size_t{64} * 1024;
    for (std::size_t at = 1000; at < request.size(); at += kPiece) {
        ASSERT_TRUE(uploader.send(request.substr(at, kPiece)));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(test::parseReply(uploader.receiveAll(10s)).status, 302);
    EXPECT_EQ(stopped.wait_for(15s), std::future_status::ready);
    // No new connection is taken: refused, or closed without a word.
    try {
        LoopbackConnection late("127.0.0.1", host.port());
        late.send("GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(late.receiveAll(2s), "");
    } catch (const std::exception&) {
    }
}

TEST(ServerStop, CutsAnUploadThatOutlastsTheGraceAndKeepsNothingOfIt)
{
    TempDir dir;
    RunningHost host(dir.path(), quickRules());
    const std::string request = programUpload("/endless.bin", std::string(8 << 20, 'e'));
    LoopbackConnection uploader("127.0.0.1", host.port());
    ASSERT_TRUE(uploader.send(request.substr(0, 100'000)));
    ASSERT_TRUE(waitUntil([&] { return test::heldUploads(dir.path()).size() == 1; }, 5s));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        // Fast enough for the rate rule, too slow to end within the grace.
        constexpr std::size_t kPiece = std::size_t{32} * 1024;
        for (std::size_t at = 100'000; at < request.size() && !stop; at += kPiece) {
            if (!uploader.send(request.substr(at, kPiece))) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto started = Clock::now();
    host.server().stop(1s);
    EXPECT_LT(Clock::now() - started, 8s);
    stop = true;
    feeder.join();
    EXPECT_TRUE(test::heldUploads(dir.path()).empty()) << *test::heldUploads(dir.path()).begin();
}

} // namespace
} // namespace tovelin
