/*
 * Exercises the host's operator limits. Separate host processes, each on a fresh temporary folder,
 * test the store size cap (507), the hourly per-address upload budget (429 with Retry-After),
 * expiry by --keep-days, and the per-address and total connection caps. UploadBudget is also
 * tested directly with chosen time points, where admit returns no reply when the upload is
 * admitted and a reply when it is refused. The Ticket passed to admit holds the store room while
 * it lives.
 */
#include "host/store/folder_store.h"
#include "host/upload_budget.h"
#include "tests/host/host_process.h"
#include "tests/host/raw_http.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::exchange;
using test::HostProcess;
using test::programUpload;
using test::RawReply;
using test::TempDir;

// HTTP/1.0 makes the host close after replying, which is what exchange reads until.
RawReply download(std::uint16_t port, const std::string& id)
{
    return test::exchange(port, "GET /" + id + " HTTP/1.0\r\n\r\n");
}

TEST(OperatorLimits, AnUploadPastTheStoreBudgetGets507AndLeavesNothing)
{
    TempDir dir;
    // Against a 300K store, the first 200,000 bytes fit, a second 200,000 would make about 400,000
    // and is refused, and 50,000 more still fits (about 250,000). This holds whether K means 1000
    // or 1024.
    HostProcess host(
        {"--listen", "127.0.0.1:0", "--data", dir.path().string(), "--max-store", "300K"});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const RawReply first =
        exchange(portOf(host), programUpload("/a.bin", std::string(200'000, 'a')));
    ASSERT_EQ(first.status, 302);
    const RawReply refused =
        exchange(portOf(host), programUpload("/b.bin", std::string(200'000, 'b')));
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 507 Insufficient Storage");
    // Only the first upload's file is on disk, so the refused upload left nothing behind.
    EXPECT_EQ(test::heldUploads(dir.path()),
              (std::set<std::string>{"uploads/" + test::uploadIdOf(first)}));
    const RawReply small =
        exchange(portOf(host), programUpload("/c.bin", std::string(50'000, 'c')));
    EXPECT_EQ(small.status, 302);
    EXPECT_NE(host.output().find("\" 507 "), std::string::npos) << host.output();
}

TEST(OperatorLimits, AnAddressPastItsHourlyBudgetGets429WithRetryAfter)
{
    TempDir dir;
    // 200,000 bytes fit the 250K hour; another 100,000 would make 300,000 and is refused.
    HostProcess host({"--listen", "127.0.0.1:0", "--data", dir.path().string(),
                      "--max-upload-per-hour", "250K"});
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const RawReply first =
        exchange(portOf(host), programUpload("/a.bin", std::string(200'000, 'a')));
    ASSERT_EQ(first.status, 302);
    const RawReply refused =
        exchange(portOf(host), programUpload("/b.bin", std::string(100'000, 'b')));
    EXPECT_EQ(refused.status, 429);
    // The first charge ages out about an hour after it was made, so Retry-After falls just under
    // 3600 s. atoi turns a missing header into 0, which fails the check above 3000.
    const int retry = std::atoi(refused.header("retry-after").c_str());
    EXPECT_GT(retry, 3000) << refused.header("retry-after");
    EXPECT_LE(retry, 3600);
    EXPECT_EQ(test::heldUploads(dir.path()),
              (std::set<std::string>{"uploads/" + test::uploadIdOf(first)}));
    // Downloads are not uploads.
    EXPECT_EQ(download(portOf(host), test::uploadIdOf(first)).status, 200);
}

TEST(OperatorLimits, ExpiredUploadsAnswer404OnEveryHostAndAreSweptAway)
{
    TempDir dir;
    HostProcess first(
        {"--listen", "127.0.0.1:0", "--data", dir.path().string(), "--keep-days", "1"});
    ASSERT_TRUE(first.waitUntilListening()) << first.output();
    const RawReply old = exchange(portOf(first), programUpload("/old.txt", "old"));
    const RawReply fresh = exchange(portOf(first), programUpload("/fresh.txt", "fresh"));
    ASSERT_EQ(old.status, 302);
    ASSERT_EQ(fresh.status, 302);
    // Stored two days ago.
    const auto twoDaysAgo = std::chrono::system_clock::now() - 48h;
    // Sets both access and modification time 48 h back, past the one day --keep-days allows.
    const timespec times[2] = {
        {std::chrono::system_clock::to_time_t(twoDaysAgo), 0},
        {std::chrono::system_clock::to_time_t(twoDaysAgo), 0},
    };
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, (dir.path() / "uploads" / test::uploadIdOf(old)).c_str(), times, 0),
        0);
    // The first host answers 404 for the expired upload at once, before any sweep, while the fresh
    // one is still served.
    EXPECT_EQ(download(portOf(first), test::uploadIdOf(old)).status, 404);
    EXPECT_EQ(download(portOf(first), test::uploadIdOf(fresh)).body, "fresh");

    // A second host on the folder agrees, and its first sweep removes the expired file.
    HostProcess second(
        {"--listen", "127.0.0.1:0", "--data", dir.path().string(), "--keep-days", "1"});
    ASSERT_TRUE(second.waitUntilListening()) << second.output();
    EXPECT_EQ(download(portOf(second), test::uploadIdOf(old)).status, 404);
    // Polls up to 10 s for the second host's sweep to leave a single file.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (test::heldUploads(dir.path()).size() > 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(test::heldUploads(dir.path()),
              (std::set<std::string>{"uploads/" + test::uploadIdOf(fresh)}));
    EXPECT_EQ(download(portOf(second), test::uploadIdOf(fresh)).body, "fresh");
}

// label names the case in failure messages, args are appended to the host's command line, and
// statusLine is the refusal expected for a third connection.
struct CapCase
{
    const char* label;
    std::vector<std::string> args;
    const char* statusLine;
};

TEST(OperatorLimits, AConnectionPastACapIsToldWhyAndLogged)
{
    const CapCase cases[] = {
        {"per address", {"--max-per-address", "2"}, "HTTP/1.1 429 Too Many Requests"},
        {"in all",
         {"--max-per-address", "0", "--max-connections", "2"},
         "HTTP/1.1 503 Service Unavailable"},
    };
    for (const CapCase& c : cases) {
        TempDir dir;
        std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data", dir.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HostProcess host(args);
        ASSERT_TRUE(host.waitUntilListening()) << host.output();
        // Two connections take the cap; connections are admitted in the order they came.
        test::LoopbackConnection first("127.0.0.1", portOf(host));
        test::LoopbackConnection second("127.0.0.1", portOf(host));
        test::LoopbackConnection third("127.0.0.1", portOf(host));
        // The refusal comes unasked: the request is never read.
        const RawReply refused = test::parseReply(third.receiveAll(10s));
        EXPECT_EQ(refused.statusLine, c.statusLine) << c.label;
        EXPECT_EQ(refused.header("retry-after"), "10") << c.label;
        EXPECT_EQ(refused.header("connection"), "close") << c.label;
        EXPECT_FALSE(refused.body.empty()) << c.label;
        EXPECT_EQ(refused.body.size(), std::stoul(refused.header("content-length"))) << c.label;
        // Characters 9 to 11 of "HTTP/1.1 429 Too Many Requests" give "429".
        const std::string status = std::string(c.statusLine).substr(9, 3);
        // The log line shows "-" where the request line would be, since it was never read,
        // followed by the status and the body size.
        EXPECT_NE(host.output().find("\"-\" " + status + " " + std::to_string(refused.body.size())),
                  std::string::npos)
            << c.label << "\n"
            << host.output();
        // The connections within the cap are served as ever.
        ASSERT_TRUE(first.send("GET / HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(test::parseReply(first.receiveAll(10s)).status, 200) << c.label;
    }
}

// A budget of 1000 bytes per hour. Each key keeps its own charges, and start is a day past the
// clock's epoch, so an hour back is still a valid time point.
TEST(UploadBudget, RetryAfterIsWhenEnoughOfTheHourHasAgedOut)
{
    TempDir dir;
    const FolderStore store(dir.path());
    UploadBudget budget(store, 0, 1000);
    const auto start = UploadBudget::Clock::time_point{} + 24h;
    UploadBudget::Ticket ticket;
    EXPECT_FALSE(budget.admit("a", 400, start, ticket));
    EXPECT_FALSE(budget.admit("a", 400, start + 10min, ticket));
    // 200 more fit, 300 do not until the first charge is an hour old.
    EXPECT_FALSE(budget.admit("b", 900, start + 20min, ticket)) << "another key has its own";
    // At +20 min "a" holds 400 + 400 = 800, and 300 more would make 1100. The 400 charged at start
    // ages out at +60 min, which is 40 min = 2400 s away.
    const std::optional<HostReply> refused = budget.admit("a", 300, start + 20min, ticket);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429u);
    ASSERT_EQ(refused->fields.size(), 2u);
    EXPECT_EQ(refused->fields[1].first, "Retry-After");
    EXPECT_EQ(refused->fields[1].second, "2400");
    // 200 brings "a" to exactly 1000, which is still allowed.
    EXPECT_FALSE(budget.admit("a", 200, start + 20min, ticket));
    // At +60 min the first 400 has aged out, leaving 400 + 200 + 300 = 900.
    EXPECT_FALSE(budget.admit("a", 300, start + 60min, ticket));
    // Larger than the whole budget: never, and told to wait the hour.
    const std::optional<HostReply> never = budget.admit("c", 1001, start, ticket);
    ASSERT_TRUE(never);
    EXPECT_EQ(never->fields[1].second, "3600");
}

TEST(UploadBudget, RoomInTheStoreIsHeldWhileAnUploadArrives)
{
    TempDir dir;
    const FolderStore store(dir.path());
    // A 1000-byte store cap, with the 0 hourly budget as the second argument.
    UploadBudget budget(store, 1000, 0);
    const auto now = UploadBudget::Clock::now();
    {
        UploadBudget::Ticket held;
        EXPECT_FALSE(budget.admit("a", 700, now, held));
        UploadBudget::Ticket second;
        // 700 are still held by `held`, and 400 more would make 1100, so the answer is 507.
        const std::optional<HostReply> refused = budget.admit("b", 400, now, second);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 507u);
    }
    UploadBudget::Ticket again;
    // The earlier tickets were destroyed at the end of the block, releasing their 700 bytes, and
    // nothing was written, so all 1000 fit.
    EXPECT_FALSE(budget.admit("b", 1000, now, again));
}

} // namespace
} // namespace tovelin
