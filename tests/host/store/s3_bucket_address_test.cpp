#include "base/failure.h"
#include "host/store/s3_bucket_address.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(S3BucketAddress, NamesTheBucketInThePathOrInTheHostName)
{
    struct Case
    {
        const char* endpoint;
        bool virtualHost;
        const char* object;
        const char* bucket;
    };
    // Path style puts the bucket as the first path segment, while virtual-host style puts it
    // before the host name and keeps any port. A trailing slash on the endpoint gives no double
    // slash, and the space in the key becomes %20.
    const Case cases[] = {
        {"http://127.0.0.1:8000", false, "http://127.0.0.1:8000/files/up/a%20b?uploads=",
         "http://127.0.0.1:8000/files/?list-type=2"},
        {"https://s3.example.com/", false, "https://s3.example.com/files/up/a%20b?uploads=",
         "https://s3.example.com/files/?list-type=2"},
        {"https://s3.example.com", true, "https://files.s3.example.com/up/a%20b?uploads=",
         "https://files.s3.example.com/?list-type=2"},
        {"http://localhost:9000", true, "http://files.localhost:9000/up/a%20b?uploads=",
         "http://files.localhost:9000/?list-type=2"},
    };
    for (const Case& c : cases) {
        const S3BucketAddress address(c.endpoint, "files", "us-east-1", c.virtualHost);
        EXPECT_EQ(address.objectUrl("up/a b", "uploads="), c.object);
        EXPECT_EQ(address.bucketUrl("list-type=2"), c.bucket);
    }
}

TEST(S3BucketAddress, RefusesEndpointsAndBucketsItCannotAddress)
{
    for (const char* endpoint : {"", "ftp://host", "host:80", "http://", "http://host/path",
                                 "http://user@host", "http://host?x"}) {
        // Each endpoint here lacks a scheme or host, uses ftp, or carries a path, a user part or a
        // query, and must throw.
        EXPECT_THROW(S3BucketAddress(endpoint, "files", "r", false), Failure) << endpoint;
    }
    // Names that are empty, two characters long, upper case, or hold a slash or underscore must
    // throw.
    for (const char* bucket : {"", "ab", "Files", "a/b", "a_b"}) {
        EXPECT_THROW(S3BucketAddress("http://host", bucket, "r", false), Failure) << bucket;
    }
}

TEST(S3StoreLocation, SplitsBucketAndPrefix)
{
    struct Case
    {
        const char* text;
        const char* bucket;
        const char* prefix;
    };
    // A prefix gains a trailing slash when it has none, and a bare bucket gives an empty prefix.
    const Case cases[] = {
        {"s3://files", "files", ""},
        {"s3://files/", "files", ""},
        {"s3://files/tovelin", "files", "tovelin/"},
        {"s3://files/a/b/", "files", "a/b/"},
    };
    for (const Case& c : cases) {
        const S3StoreLocation location = S3StoreLocation::parse(c.text);
        EXPECT_EQ(location.bucket, c.bucket) << c.text;
        EXPECT_EQ(location.prefix, c.prefix) << c.text;
    }
    // A plain path, a single slash after the scheme, no bucket, or an upper-case bucket must
    // throw.
    for (const char* text : {"/srv/files", "s3:/files", "s3://", "s3://Files/x"}) {
        EXPECT_THROW(S3StoreLocation::parse(text), Failure) << text;
    }
    EXPECT_TRUE(S3StoreLocation::matches("s3://x"));
    // The scheme counts only at the start of the text.
    EXPECT_FALSE(S3StoreLocation::matches("/srv/s3://x"));
}

} // namespace
} // namespace tovelin
