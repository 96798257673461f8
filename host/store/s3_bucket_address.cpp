#include "host/store/s3_bucket_address.h"

#include "base/failure.h"
#include "host/store/s3_uri_encoding.h"

#include <algorithm>
#include <utility>

namespace tovelin {

namespace {

constexpr std::string_view kStoreScheme = "s3://";

// Lower-case letters, digits, "-" and "." only: what a bucket name may hold in either style.
bool isBucketName(std::string_view name)
{
    // Length must be 3 to 63 characters, so "ab" fails on length and "my-bucket.v2" passes; any
    // upper-case letter or "_" fails.
    return name.size() >= 3 && name.size() <= 63 &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
           });
}

bool isAuthority(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    });
}

std::string withQuery(std::string url, std::string_view query)
{
    // An empty query adds nothing, so no URL ends in a bare "?".
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    return url;
}

} // namespace

S3BucketAddress::S3BucketAddress(std::string_view endpoint, std::string bucket, std::string region,
                                 bool virtualHost)
    : m_bucket(std::move(bucket)), m_region(std::move(region)), m_virtualHost(virtualHost)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (endpoint.substr(0, scheme.size()) == scheme) {
            m_scheme = scheme;
        }
    }
    std::string_view authority = endpoint.substr(m_scheme.size());
    if (!authority.empty() && authority.back() == '/') {
        authority.remove_suffix(1);
    }
    if (m_scheme.empty() || !isAuthority(authority)) {
        throw Failure("The object store's endpoint must be http://HOST[:PORT] or "
                      "https://HOST[:PORT]: " +
                      std::string(endpoint));
    }
    if (!isBucketName(m_bucket)) {
        throw Failure("Not a bucket name: " + m_bucket);
    }
    // Assigned only after both checks pass, so a constructed address always holds one of the two
    // schemes and a checked authority.
    m_authority = authority;
}

std::string S3BucketAddress::objectUrl(std::string_view key, std::string_view query) const
{
    // The key is percent-encoded by s3PercentEncode and placed after the bucket URL's trailing
    // "/", ahead of any query.
    return withQuery(bucketUrl() + s3PercentEncode(key, true), query);
}

std::string S3BucketAddress::bucketUrl(std::string_view query) const
{
    const std::string base = m_virtualHost ? m_scheme + m_bucket + '.' + m_authority + '/'
                                           : m_scheme + m_authority + '/' + m_bucket + '/';
    return withQuery(base, query);
}

bool S3StoreLocation::matches(std::string_view text)
{
    return text.substr(0, kStoreScheme.size()) == kStoreScheme;
}

S3StoreLocation S3StoreLocation::parse(std::string_view text)
{
    if (!matches(text)) {
        throw Failure("Not an object store location (s3://BUCKET/PREFIX): " + std::string(text));
    }
    const std::string_view rest = text.substr(kStoreScheme.size());
    const std::size_t slash = rest.find('/');
    S3StoreLocation location;
    location.bucket = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        location.prefix = rest.substr(slash + 1);
    }
    if (!isBucketName(location.bucket)) {
        throw Failure("Not a bucket name: " + location.bucket);
    }
    if (!location.prefix.empty() && location.prefix.back() != '/') {
        location.prefix += '/';
    }
    return location;
}

} // namespace tovelin
