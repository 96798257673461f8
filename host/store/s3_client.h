#pragma once

#include "host/store/curl_easy.h"
#include "host/store/s3_bucket_address.h"
#include "host/store/s3_credentials.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin {

// User metadata of an object ("x-amz-meta-NAME: value"); names in lower case, values
// printable ASCII (the caller encodes anything else).
using S3Metadata = std::vector<std::pair<std::string, std::string>>;

struct S3ObjectHead
{
    std::uint64_t size = 0;
    std::time_t lastModified = 0;
    S3Metadata metadata;
};

struct S3ListedObject
{
    std::string key;
    std::uint64_t size = 0;
    std::time_t lastModified = 0;
};

// An inclusive byte range of an object.
struct S3ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// Requests to one bucket of an S3-compatible store, signed with libcurl's AWS SigV4 support
// (payloads are sent unsigned, so bodies stream). Each call is one request (listing: one per
// page) and returns once the store has answered; refusals and unreachable stores throw
// S3Failure. Not for use by two threads at once: each thread makes its own.
class S3Client
{
public:
    S3Client(S3BucketAddress address, S3Credentials credentials);

    const S3BucketAddress& address() const { return m_address; }

    // Checks that the bucket exists and the credentials are accepted for it; throws
    // S3Failure with a message naming the cause otherwise.
    void probeBucket();

    // Stores the object only if no object has the key; false when one had it already.
    bool putObjectIfAbsent(std::string_view key, std::string_view bytes,
                           const S3Metadata& metadata);

    // A multipart upload: the upload id the store gave it.
    std::string createMultipartUpload(std::string_view key, const S3Metadata& metadata);
    // The part's entity tag, needed to complete the upload. Parts are numbered from 1.
    std::string uploadPart(std::string_view key, const std::string& uploadId, int partNumber,
                           std::string_view bytes);
    // Joins the parts, given by their entity tags in order, into the object.
    void completeMultipartUpload(std::string_view key, const std::string& uploadId,
                                 const std::vector<std::string>& partTags);
    void abortMultipartUpload(std::string_view key, const std::string& uploadId);

    // Nothing when there is no such object.
    std::optional<S3ObjectHead> headObject(std::string_view key);

    // Streams the object's bytes (or the range of them) to `sink` as they arrive; the sink
    // returns false to stop the transfer early. False when there is no such object.
    bool getObject(std::string_view key, std::optional<S3ByteRange> range,
                   const std::function<bool(std::string_view)>& sink);

    // Every object whose key starts with `prefix`, handed to `visit` page by page.
    void listObjects(std::string_view prefix,
                     const std::function<void(const S3ListedObject&)>& visit);

    // The keys of multipart uploads begun under `prefix` and neither completed nor aborted
    // (the first page: up to a thousand).
    std::vector<std::string> listMultipartUploads(std::string_view prefix);

    // Removes the object; removing one that is not there is no error.
    void deleteObject(std::string_view key);

private:
    struct Request;
    struct Reply;
    Reply perform(const Request& request);

    S3BucketAddress m_address;
    S3Credentials m_credentials;
    CurlEasy m_curl;
};

} // namespace tovelin
