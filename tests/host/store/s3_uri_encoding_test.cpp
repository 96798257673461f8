/*
 * Checks the percent-encoding for S3 request paths and queries: which bytes pass through, how a
 * slash follows the keepSlash flag, and how query pairs are sorted and joined.
 */
#include "host/store/s3_uri_encoding.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

TEST(S3PercentEncode, KeepsOnlyUnreservedBytesAndSlashesWhereAsked)
{
    struct Case
    {
        std::string text;
        bool keepSlash;
        std::string expected;
    };
    // Unreserved letters, digits and -._~ pass unchanged, and a slash passes only when keepSlash
    // is true. Every other byte becomes % and two upper-case hex digits, including each byte of a
    // multibyte UTF-8 letter and a NUL.
    const Case cases[] = {
        {"AZaz09-._~", false, "AZaz09-._~"}, {"a/b c", true, "a/b%20c"},
        {"a/b c", false, "a%2Fb%20c"},       {"x+y=z&", false, "x%2By%3Dz%26"},
        {"\xd0\xaf", true, "%D0%AF"},        {std::string("\0\xff", 2), false, "%00%FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s3PercentEncode(c.text, c.keepSlash), c.expected) << c.text;
    }
}

TEST(S3CanonicalQuery, SortsByNameAndWritesEveryEqualsSign)
{
    EXPECT_EQ(s3CanonicalQuery({{"uploads", ""}}), "uploads=");
    // Pairs come out sorted by name, so partNumber precedes uploadId. A slash in a value becomes
    // %2F while ~ is kept.
    EXPECT_EQ(s3CanonicalQuery({{"uploadId", "2~a/b"}, {"partNumber", "3"}}),
              "partNumber=3&uploadId=2~a%2Fb");
    EXPECT_EQ(s3CanonicalQuery({{"prefix", "up loads/"}, {"list-type", "2"}}),
              "list-type=2&prefix=up%20loads%2F");
}

} // namespace
} // namespace tovelin
