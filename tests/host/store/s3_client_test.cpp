/*
 * Exercises S3Client and S3ObjectWriter against a Ceph gateway started once for the suite. The
 * tests cover conditional puts, ranged and stopped gets, listing and deletion, multipart writes
 * and their cleanup, both addressing styles, and how probe and transport failures are reported.
 * Each test keys its objects under a prefix of its own, so the tests share one bucket without
 * clashing. The helpers client, bytes and read build a client from the gateway's settings, make
 * seeded random data, and collect a whole or ranged get into a string.
 */
#include "host/store/s3_client.h"
#include "host/store/s3_failure.h"
#include "host/store/s3_object_writer.h"
#include "tests/support/ceph_gateway.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>

namespace tovelin {
namespace {

// One gateway for the whole suite: starting Ceph takes seconds, and every test uses keys of
// its own.
class S3ClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A start failure is caught and its message kept, so that SetUp can fail each test with
        // it.
        try {
            sharedGateway = std::make_unique<test::CephGateway>();
        } catch (const std::exception& failure) {
            gatewayStartFailure = failure.what();
        }
    }
    static void TearDownTestSuite() { sharedGateway.reset(); }

    // A gateway that did not come up fails every test, with the reason; none is skipped.
    void SetUp() override { ASSERT_TRUE(sharedGateway) << gatewayStartFailure; }

    static S3Client client(bool virtualHost = false)
    {
        std::string endpoint = sharedGateway->endpoint();
        if (virtualHost) {
            // The gateway takes "BUCKET.localhost" as the bucket's host name.
            endpoint.replace(endpoint.find("127.0.0.1"), 9, "localhost");
        }
        return S3Client(
            S3BucketAddress(endpoint, sharedGateway->bucket(), "us-east-1", virtualHost),
            S3Credentials{sharedGateway->accessKey(), sharedGateway->secretKey()});
    }

    static std::string bytes(std::size_t length, unsigned seed)
    {
        std::mt19937 random(seed);
        std::string out(length, '\0');
        // The cast keeps the low byte of each 32-bit draw, so a seed always gives the same bytes
        // and a failing case can be repeated.
        std::generate(out.begin(), out.end(), [&] { return static_cast<char>(random()); });
        return out;
    }

    static std::string read(S3Client& s3, const std::string& key,
                            std::optional<S3ByteRange> range = std::nullopt)
    {
        std::string out;
        // The sink returns true to keep receiving. A false result means the key has no object,
        // which read reports as a failed expectation with an empty string.
        const bool found = s3.getObject(key, range, [&](std::string_view piece) {
            out.append(piece);
            return true;
        });
        EXPECT_TRUE(found) << key;
        return out;
    }

    static std::unique_ptr<test::CephGateway> sharedGateway;
    static std::string gatewayStartFailure;
};

std::unique_ptr<test::CephGateway> S3ClientTest::sharedGateway;
std::string S3ClientTest::gatewayStartFailure;

TEST_F(S3ClientTest, ConditionalPutKeepsTheFirstObjectUnderAKey)
{
    S3Client s3 = client();
    const std::string first = bytes(100000, 1);
    // The metadata value is stored as given: the %20 is read back literally at the head check
    // below.
    ASSERT_TRUE(s3.putObjectIfAbsent("put/one", first, {{"name", "first%20one"}}));
    // A second put to a taken key returns false and leaves the first object's bytes and metadata
    // in place.
    EXPECT_FALSE(s3.putObjectIfAbsent("put/one", "second", {{"name", "second"}}));
    const std::optional<S3ObjectHead> head = s3.headObject("put/one");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->size, first.size());
    EXPECT_EQ(head->metadata, (S3Metadata{{"name", "first%20one"}}));
    EXPECT_EQ(read(s3, "put/one"), first);
}

TEST_F(S3ClientTest, RangedGetStreamsExactlyTheRange)
{
    S3Client s3 = client();
    const std::string stored = bytes(300000, 2);
    ASSERT_TRUE(s3.putObjectIfAbsent("range/one", stored, {}));
    // A range is inclusive at both ends, so {1, 99} asks for 99 - 1 + 1 = 99 bytes. The cases
    // cover the first byte, the last byte and a span in between.
    const S3ByteRange ranges[] = {{0, 0}, {1, 99}, {123456, 299999}, {299999, 299999}};
    for (const S3ByteRange& range : ranges) {
        EXPECT_EQ(read(s3, "range/one", range),
                  stored.substr(range.first, range.last - range.first + 1))
            << range.first << "-" << range.last;
    }
}

TEST_F(S3ClientTest, SinkThatStopsEndsTheTransfer)
{
    S3Client s3 = client();
    ASSERT_TRUE(s3.putObjectIfAbsent("stop/one", bytes(2000000, 3), {}));
    std::size_t received = 0;
    // The sink refuses after its first piece, so fewer than the 2,000,000 bytes arrive. getObject
    // still returns true because the object exists.
    EXPECT_TRUE(s3.getObject("stop/one", std::nullopt, [&](std::string_view piece) {
        received += piece.size();
        return false;
    }));
    EXPECT_GT(received, 0U);
    EXPECT_LT(received, 2000000U);
    // The handle serves the next request after a stopped one.
    EXPECT_TRUE(s3.headObject("stop/one"));
}

TEST_F(S3ClientTest, WriterSendsLargeObjectsInPartsAndSmallOnesWhole)
{
    struct Case
    {
        std::size_t length;
        bool multipart;
    };
    // kPartSize is the switch point: an object of exactly one part goes in a single put, one more
    // byte makes it multipart, and an empty object is also written whole.
    const Case cases[] = {
        {0, false},
        {S3ObjectWriter::kPartSize, false},
        {S3ObjectWriter::kPartSize + 1, true},
        {2 * S3ObjectWriter::kPartSize + 12345, true},
    };
    S3Client s3 = client();
    for (const Case& c : cases) {
        const std::string key = "writer/" + std::to_string(c.length);
        const std::string stored = bytes(c.length, static_cast<unsigned>(c.length));
        S3ObjectWriter writer(s3, key, {{"name", "w"}});
        // Pieces of uneven sizes, as a network hands them over.
        for (std::size_t at = 0, step = 1; at < stored.size(); at += step, step = step * 7 + 3) {
            writer.write(std::string_view(stored).substr(at, step));
        }
        ASSERT_TRUE(writer.finish()) << key;
        EXPECT_EQ(writer.multipart(), c.multipart) << key;
        EXPECT_EQ(writer.size(), c.length);
        const std::optional<S3ObjectHead> head = s3.headObject(key);
        ASSERT_TRUE(head) << key;
        EXPECT_EQ(head->size, c.length);
        EXPECT_EQ(head->metadata, (S3Metadata{{"name", "w"}}));
        // Comparing with == inside EXPECT_TRUE keeps megabytes of random bytes out of a failure
        // message.
        EXPECT_TRUE(read(s3, key) == stored) << key;
    }
}

TEST_F(S3ClientTest, WriterGoneUnfinishedLeavesNothing)
{
    S3Client s3 = client();
    {
        // This writer passes kPartSize and has begun a multipart upload. Leaving the scope
        // unfinished must remove that upload, as the empty listing at the end checks.
        S3ObjectWriter writer(s3, "unfinished/large", {});
        writer.write(bytes(S3ObjectWriter::kPartSize + 100, 4));
        ASSERT_TRUE(writer.multipart());
        EXPECT_EQ(s3.listMultipartUploads("unfinished/"),
                  std::vector<std::string>{"unfinished/large"});
    }
    {
        // The small writer never reached a part, and going away unfinished must leave no object
        // either.
        S3ObjectWriter writer(s3, "unfinished/small", {});
        writer.write("small");
    }
    EXPECT_FALSE(s3.headObject("unfinished/large"));
    EXPECT_FALSE(s3.headObject("unfinished/small"));
    EXPECT_EQ(s3.listMultipartUploads("unfinished/"), std::vector<std::string>{});
}

TEST_F(S3ClientTest, ListingTakesOnlyThePrefixAndDeleteRemoves)
{
    S3Client s3 = client();
    // Each object's body is its own key, so the listing can check size against key length.
    // "list/ab" shows the prefix is matched as text, not as a folder.
    for (const char* key : {"list/a/1", "list/a/2 x", "list/b/1", "list/ab"}) {
        ASSERT_TRUE(s3.putObjectIfAbsent(key, key, {}));
    }
    const auto listed = [&](const std::string& prefix) {
        std::set<std::string> keys;
        s3.listObjects(prefix, [&](const S3ListedObject& object) {
            keys.insert(object.key);
            EXPECT_EQ(object.size, object.key.size());
            // The time must pass a fixed lower bound, so a zero or unparsed value fails.
            EXPECT_GT(object.lastModified, 1700000000);
        });
        return keys;
    };
    EXPECT_EQ(listed("list/a/"), (std::set<std::string>{"list/a/1", "list/a/2 x"}));
    EXPECT_EQ(listed("list/a"), (std::set<std::string>{"list/a/1", "list/a/2 x", "list/ab"}));
    EXPECT_EQ(listed("list/none"), std::set<std::string>{});
    s3.deleteObject("list/a/2 x");
    // Deleting a key that holds nothing must not throw.
    s3.deleteObject("list/a/never");
    EXPECT_FALSE(s3.headObject("list/a/2 x"));
    EXPECT_EQ(listed("list/a/"), (std::set<std::string>{"list/a/1"}));
    EXPECT_FALSE(s3.getObject("list/a/2 x", std::nullopt, [](std::string_view) { return true; }));
}

TEST_F(S3ClientTest, VirtualHostStyleReachesTheSameBucket)
{
    S3Client pathStyle = client(false);
    S3Client virtualHost = client(true);
    // The probe must pass for the virtual-host client before it writes.
    virtualHost.probeBucket();
    ASSERT_TRUE(virtualHost.putObjectIfAbsent("vhost/one", "by host name", {}));
    EXPECT_EQ(read(pathStyle, "vhost/one"), "by host name");
    // Bytes 3 to 6 of "by host name" are "host", so ranged reads work by host name too.
    EXPECT_EQ(read(virtualHost, "vhost/one", S3ByteRange{3, 6}), "host");
}

TEST_F(S3ClientTest, ProbeNamesWhatIsWrong)
{
    struct Case
    {
        std::string access;
        std::string secret;
        std::string bucket;
        std::string code;
        std::string message;
    };
    // Each case changes one thing from a working setup: the secret, the access key or the bucket.
    // Both the store's error code and the message text are checked.
    const Case cases[] = {
        {sharedGateway->accessKey(), "wrong", sharedGateway->bucket(), "SignatureDoesNotMatch",
         "does not accept the credentials"},
        {"NOSUCHKEY", "wrong", sharedGateway->bucket(), "InvalidAccessKeyId",
         "does not accept the credentials"},
        {sharedGateway->accessKey(), sharedGateway->secretKey(), "no-such-bucket", "NoSuchBucket",
         "has no bucket no-such-bucket"},
    };
    for (const Case& c : cases) {
        S3Client s3(S3BucketAddress(sharedGateway->endpoint(), c.bucket, "us-east-1", false),
                    S3Credentials{c.access, c.secret});
        try {
            s3.probeBucket();
            // Reached only when probeBucket returned instead of throwing.
            ADD_FAILURE() << "the probe passed for " << c.code;
        } catch (const S3Failure& failure) {
            EXPECT_EQ(failure.code(), c.code);
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << failure.what();
        }
    }
    // The true credentials and bucket must pass, which ties each failure above to the field that
    // was changed.
    client().probeBucket();
}

TEST_F(S3ClientTest, UnreachableStoreIsAFailureNotAnAnswer)
{
    // Nothing is expected to listen on port 1 of the loopback address, so no HTTP answer can come.
    S3Client s3(S3BucketAddress("http://127.0.0.1:1", "files", "us-east-1", false),
                S3Credentials{"a", "b"});
    try {
        s3.headObject("x");
        FAIL() << "no failure";
    } catch (const S3Failure& failure) {
        // Status 0 marks a failure with no HTTP reply at all, unlike an error the store answered
        // with.
        EXPECT_EQ(failure.status(), 0);
        EXPECT_NE(std::string(failure.what()).find("could not be reached"), std::string::npos);
    }
}

} // namespace
} // namespace tovelin
