/*
 * Runs the host program as a separate process with an S3 store on a shared Ceph gateway and checks
 * it over HTTP. Uploads must come back whole and in ranges, and two hosts behind nginx must serve
 * each other's uploads. A killed host must leave no finished object, a large upload must stay
 * within a memory bound, the store budget must refuse uploads, and refused credentials must stop
 * the host at start. Each test gives the host a store prefix named after the test, and objects and
 * client look at the bucket directly under that prefix. The gateway starts once for the suite, and
 * a start failure is kept and reported by SetUp as a failure of every test.
 */
#include "host/store/s3_client.h"
#include "tests/host/host_process.h"
#include "tests/host/nginx_proxy.h"
#include "tests/host/raw_http.h"
#include "tests/support/ceph_gateway.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;
using test::RawReply;

// The most a 50 MB upload may raise the host's resident memory by: it holds one part of the
// object (6 MiB) and a few blocks, never the file.
constexpr std::uint64_t kUploadMemoryAllowance = std::uint64_t{16} << 20;

// The window program's upload without its keep-alive, so that the host closes after the
// reply (and nginx, in front, does too).
std::string upload(const std::string& name, const std::string& bytes)
{
    std::string request = test::programUpload("/" + name, bytes);
    const std::string keepAlive = "Connection: keep-alive\r\n";
    // programUpload must include this exact header line: without it find gives npos and erase
    // throws.
    request.erase(request.find(keepAlive), keepAlive.size());
    return request;
}

RawReply get(std::uint16_t port, const std::string& path, const std::string& range = {})
{
    // An HTTP/1.0 request with no keep-alive ends the connection after one reply.
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    if (!range.empty()) {
        request += "Range: " + range + "\r\n";
    }
    return test::exchange(port, request + "\r\n");
}

// Hosts on one Ceph gateway; each test keeps its uploads under a prefix of its own.
class S3StoreHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        try {
            sharedGateway = std::make_unique<test::CephGateway>();
            std::printf("Ceph gateway up in %ld ms\n", sharedGateway->startMilliseconds());
        } catch (const std::exception& failure) {
            gatewayStartFailure = failure.what();
        }
    }
    static void TearDownTestSuite() { sharedGateway.reset(); }

    // A gateway that did not come up fails every test, with the reason; none is skipped.
    void SetUp() override { ASSERT_TRUE(sharedGateway) << gatewayStartFailure; }

    static std::string prefix()
    {
        // The test's name becomes the store prefix, so each test's objects and multipart uploads
        // stay apart in the shared bucket.
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static std::vector<std::string> storeArgs(const std::vector<std::string>& more = {})
    {
        // Port 0 lets the system pick a free port, which portOf reads back. The store location
        // puts this test's prefix under the gateway's bucket.
        std::vector<std::string> args = {
            "--listen",      "127.0.0.1:0",
            "--store",       "s3://" + sharedGateway->bucket() + "/" + prefix(),
            "--s3-endpoint", sharedGateway->endpoint()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    static std::vector<std::string> keys()
    {
        // The keys go as NAME=value environment entries, since the host takes them from these two
        // variables when no credentials file is given.
        return {"AWS_ACCESS_KEY_ID=" + sharedGateway->accessKey(),
                "AWS_SECRET_ACCESS_KEY=" + sharedGateway->secretKey()};
    }

    static S3Client client()
    {
        // A client of the test's own, apart from the host, for looking at what the host left in
        // the bucket.
        return S3Client(
            S3BucketAddress(sharedGateway->endpoint(), sharedGateway->bucket(), "us-east-1", false),
            S3Credentials{sharedGateway->accessKey(), sharedGateway->secretKey()});
    }

    // The keys of the objects under this test's prefix.
    static std::set<std::string> objects()
    {
        std::set<std::string> found;
        // The slash after the prefix keeps the listing from taking a test whose name merely begins
        // with this one.
        client().listObjects(prefix() + "/",
                             [&](const S3ListedObject& object) { found.insert(object.key); });
        return found;
    }

    static std::unique_ptr<test::CephGateway> sharedGateway;
    static std::string gatewayStartFailure;
};

std::unique_ptr<test::CephGateway> S3StoreHost::sharedGateway;
std::string S3StoreHost::gatewayStartFailure;

TEST_F(S3StoreHost, UploadsComeBackByteExactWholeAndInRanges)
{
    HostProcess host(storeArgs(), keys());
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    EXPECT_NE(host.output().find("files in s3://"), std::string::npos) << host.output();
    const std::uint16_t port = test::portOf(host);
    // One object in a single PUT, one in several parts, one empty.
    for (const std::size_t size : {std::size_t{0}, std::size_t{100'000}, std::size_t{20'000'000}}) {
        // The size is also the seed, so each size gets distinct bytes that can be made again.
        const std::string bytes = test::patternedBytes(size, static_cast<unsigned>(size));
        const RawReply stored = test::exchange(port, upload("f.bin", bytes));
        ASSERT_EQ(stored.status, 302) << size << ": " << stored.body;
        const std::string id = test::uploadIdOf(stored);
        // Each stored upload must be exactly one object, named by the prefix and the id from the
        // reply.
        EXPECT_EQ(objects().count(prefix() + "/" + id), 1U) << id;

        const RawReply whole = get(port, "/" + id);
        EXPECT_EQ(whole.status, 200) << size;
        EXPECT_TRUE(whole.body == bytes) << size;
        EXPECT_NE(whole.header("content-disposition").find("f.bin"), std::string::npos);
        // An empty file has no byte to ask for, so only the whole download is checked.
        if (size == 0) {
            continue;
        }
        // For 100,000 bytes: "bytes=1000-" gives 99,000 bytes from offset 1000, and "bytes=-500"
        // gives the last 500 from offset 99,500. 33,333 to 50,000 gives 16,668 bytes, because the
        // end is inclusive.
        const struct
        {
            std::string range;
            std::size_t first;
            std::size_t length;
        } ranges[] = {
            {"bytes=0-0", 0, 1},
            {"bytes=1000-", 1000, size - 1000},
            {"bytes=-500", size - 500, 500},
            {"bytes=" + std::to_string(size / 3) + "-" + std::to_string(size / 2), size / 3,
             size / 2 - size / 3 + 1},
        };
        for (const auto& r : ranges) {
            const RawReply part = get(port, "/" + id, r.range);
            EXPECT_EQ(part.status, 206) << size << " " << r.range;
            EXPECT_TRUE(part.body == bytes.substr(r.first, r.length)) << size << " " << r.range;
        }
    }
    // An id that no upload received must give 404.
    EXPECT_EQ(get(port, "/AAAAAAAAAAAAAAAA").status, 404);
}

TEST_F(S3StoreHost, TwoHostsBehindNginxServeEveryUploadThroughEither)
{
    // A machine without nginx skips the test rather than failing it.
    if (!test::NginxProxy::installed()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    // Behind a proxy every connection comes from the proxy's address.
    HostProcess first(storeArgs({"--max-per-address", "0"}), keys());
    ASSERT_TRUE(first.waitUntilListening()) << first.output();
    HostProcess second(storeArgs({"--max-per-address", "0"}), keys());
    ASSERT_TRUE(second.waitUntilListening()) << second.output();
    const std::vector<std::uint16_t> hosts = {test::portOf(first), test::portOf(second)};
    const test::TempDir dir;
    test::NginxProxy proxy(dir.path(), hosts);
    ASSERT_TRUE(proxy.waitUntilServing()) << "nginx did not come up";

    std::map<std::string, std::string> stored;
    for (unsigned i = 0; i < 8; ++i) {
        // Sizes run from 50,000 up to 50,000 + 1,100,000 × 7 = 7,750,000 bytes, each with its own
        // seed.
        const std::string bytes = test::patternedBytes(50'000 + 1'100'000 * i, i);
        const RawReply reply = test::exchange(proxy.port(), upload("f.bin", bytes));
        ASSERT_EQ(reply.status, 302) << i << ": " << reply.body;
        // emplace fails on a location already seen, which would mean two uploads got the same id.
        ASSERT_TRUE(stored.emplace(reply.header("location"), bytes).second) << "id repeated";
    }
    // The uploads alternated between the hosts.
    for (const HostProcess* host : {&first, &second}) {
        // Each host's access log must show at least one stored upload.
        EXPECT_NE(host->output().find("\"POST /upload/ HTTP/1.1\" 302 "), std::string::npos)
            << host->output();
    }
    for (const auto& [location, bytes] : stored) {
        const std::string path = "/" + location.substr(std::string("/upload/").size());
        // Each upload is fetched twice through the proxy and once from each host directly, so
        // every upload must be readable from either host, whichever one stored it.
        for (const std::uint16_t through : {proxy.port(), proxy.port(), hosts[0], hosts[1]}) {
            const RawReply download = get(through, path);
            EXPECT_EQ(download.status, 200) << path << " via " << through;
            EXPECT_TRUE(download.body == bytes) << path << " via " << through;
        }
    }
}

TEST_F(S3StoreHost, HostKilledMidUploadLeavesNoObjectALinkNames)
{
    auto host = std::make_unique<HostProcess>(storeArgs(), keys());
    ASSERT_TRUE(host->waitUntilListening()) << host->output();
    const std::uint16_t port = test::portOf(*host);
    const RawReply kept = test::exchange(port, upload("kept.bin", test::patternedBytes(70'000, 1)));
    ASSERT_EQ(kept.status, 302);
    const std::string keptKey = prefix() + "/" + test::uploadIdOf(kept);

    // Most of a 40 MB upload: the host has stored parts of it by the time it dies.
    const std::string request = upload("cut.bin", test::patternedBytes(40'000'000, 2));
    test::LoopbackConnection connection("127.0.0.1", port);
    // Only 30 of the 40 million bytes are sent, so the body stays incomplete and the host cannot
    // finish the object.
    ASSERT_TRUE(connection.send(std::string_view(request).substr(0, 30'000'000)));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits up to 60 s for the host to start a multipart upload for the cut file.
    while (client().listMultipartUploads(prefix() + "/").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(client().listMultipartUploads(prefix() + "/").size(), 1U)
        << "no part was stored before the kill";
    // SIGKILL stops the host before it can run any code of its own, so nothing it does on shutdown
    // can tidy the bucket.
    EXPECT_EQ(host->stopWith(SIGKILL), -1);
    host.reset();

    // The kept upload must be the only finished object: the interrupted one never became an object
    // that a link could name.
    EXPECT_EQ(objects(), std::set<std::string>{keptKey});
    // A new host on the same prefix must still serve the upload stored before the kill.
    HostProcess next(storeArgs(), keys());
    ASSERT_TRUE(next.waitUntilListening()) << next.output();
    EXPECT_EQ(get(test::portOf(next), "/" + test::uploadIdOf(kept)).status, 200);
}

TEST_F(S3StoreHost, FiftyMegabyteUploadStreamsThroughBoundedMemory)
{
    HostProcess host(storeArgs(), keys());
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const std::uint16_t port = test::portOf(host);
    // A first small upload and download: the connections and libraries are warm.
    const RawReply warm = test::exchange(port, upload("warm.bin", test::patternedBytes(1000, 3)));
    ASSERT_EQ(warm.status, 302);
    ASSERT_EQ(get(port, "/" + test::uploadIdOf(warm)).status, 200);

    // VmRSS is the resident size now, and VmHWM below is the peak resident size. Their difference
    // bounds what the upload added.
    const std::uint64_t before = host.memory("VmRSS");
    const std::string bytes = test::patternedBytes(50'000'000, 4);
    const RawReply stored = test::exchange(port, upload("big.bin", bytes));
    ASSERT_EQ(stored.status, 302) << stored.body;
    const std::uint64_t peak = host.memory("VmHWM");
    // The figures are printed whatever the outcome, shifted right by 10 into KiB. min keeps the
    // unsigned difference from wrapping if the peak reads below the earlier size.
    std::printf("host RSS %llu KiB before, peak %llu KiB: +%llu KiB for a 50 MB upload\n",
                static_cast<unsigned long long>(before >> 10),
                static_cast<unsigned long long>(peak >> 10),
                static_cast<unsigned long long>((peak - std::min(peak, before)) >> 10));
#ifndef __SANITIZE_THREAD__
    // ThreadSanitizer's shadow memory grows with every byte the host touches, so there the
    // figure measures the tool, not the host's buffering; every other build holds the bound.
    EXPECT_LE(peak, before + kUploadMemoryAllowance);
#endif
    // The stored object must hold all 50,000,000 bytes.
    EXPECT_EQ(client().headObject(prefix() + "/" + test::uploadIdOf(stored))->size, bytes.size());
}

TEST_F(S3StoreHost, StoreBudgetCountsTheBucketsUploads)
{
    // With a 1M budget the first 600,000-byte upload fits. The second would take the total to
    // 1,200,000 and must be refused with 507.
    HostProcess host(storeArgs({"--max-store", "1M"}), keys());
    ASSERT_TRUE(host.waitUntilListening()) << host.output();
    const std::uint16_t port = test::portOf(host);
    EXPECT_EQ(test::exchange(port, upload("a.bin", test::patternedBytes(600'000, 5))).status, 302);
    EXPECT_EQ(test::exchange(port, upload("b.bin", test::patternedBytes(600'000, 6))).status, 507);
    // The refused upload must leave no object behind.
    EXPECT_EQ(objects().size(), 1U);
}

TEST_F(S3StoreHost, CredentialsTheStoreRefusesStopTheHostAtStart)
{
    const test::TempDir dir;
    const std::string wrongFile =
        dir.write("wrong", "aws_access_key_id=" + sharedGateway->accessKey() +
                               "\naws_secret_access_key=wrong\n");
    const std::string rightFile =
        dir.write("right", "aws_access_key_id=" + sharedGateway->accessKey() +
                               "\naws_secret_access_key=" + sharedGateway->secretKey() + "\n");
    // Each case starts one host with keys from the environment or a file: refused, unknown,
    // unreadable or absent keys must stop it. The last case uses a good file with no environment
    // keys and must start.
    const struct
    {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string said; // empty: the host starts
    } cases[] = {
        {{},
         {"AWS_ACCESS_KEY_ID=" + sharedGateway->accessKey(), "AWS_SECRET_ACCESS_KEY=wrong"},
         "does not accept the credentials (SignatureDoesNotMatch)"},
        {{},
         {"AWS_ACCESS_KEY_ID=NOBODY", "AWS_SECRET_ACCESS_KEY=wrong"},
         "does not accept the credentials (InvalidAccessKeyId)"},
        {{"--s3-credentials", wrongFile}, keys(), "does not accept the credentials"},
        {{"--s3-credentials", dir.path().string() + "/missing"},
         keys(),
         "Cannot read the credentials file"},
        {{}, {}, "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
        {{"--s3-credentials", rightFile}, {}, ""},
    };
    for (const auto& c : cases) {
        HostProcess host(storeArgs(c.args), c.environment,
                         {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"});
        if (c.said.empty()) {
            EXPECT_TRUE(host.waitUntilListening()) << host.output();
            continue;
        }
        // A refused start must exit with status 1, print the reason and never print "listening
        // on".
        EXPECT_EQ(host.waitForExit(), 1) << c.said << ": " << host.output();
        EXPECT_NE(host.output().find(c.said), std::string::npos) << host.output();
        EXPECT_EQ(host.output().find("listening on"), std::string::npos) << host.output();
    }
}

} // namespace
} // namespace tovelin
