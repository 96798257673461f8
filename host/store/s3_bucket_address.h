#pragma once

#include <string>
#include <string_view>

namespace tovelin {

// Where a bucket answers: the store's endpoint ("http://host:port" or "https://host"), the
// bucket, the region the requests are signed for, and whether the bucket is named in the
// path ("http://host/bucket/key") or in the host name ("http://bucket.host/key").
class S3BucketAddress
{
public:
    // Throws Failure for an endpoint that is not "http://" or "https://" followed by a host
    // and, at most, a port and a "/", or for a bucket name that cannot be a host name label.
    S3BucketAddress(std::string_view endpoint, std::string bucket, std::string region,
                    bool virtualHost);

    const std::string& bucket() const { return m_bucket; }
    const std::string& region() const { return m_region; }

    // The address of an object, with an optional canonical query (see s3CanonicalQuery).
    std::string objectUrl(std::string_view key, std::string_view query = {}) const;
    // The address of the bucket itself.
    std::string bucketUrl(std::string_view query = {}) const;

private:
    std::string m_scheme; // "http://" or "https://"
    std::string m_authority;
    std::string m_bucket;
    std::string m_region;
    bool m_virtualHost = false;
};

// "s3://BUCKET/PREFIX" split into its bucket and key prefix (the prefix may be empty; when it
// is not, it ends in "/"). Nothing for text of another shape.
struct S3StoreLocation
{
    std::string bucket;
    std::string prefix;

    static bool matches(std::string_view text);
    // Throws Failure when the text is not such a location.
    static S3StoreLocation parse(std::string_view text);
};

} // namespace tovelin
