#pragma once

#include "host/store/s3_client.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// One object written as its bytes arrive, with at most one part held in memory: an object
// that fits in one part goes up in a single conditional PUT when it is finished; a larger
// one as a multipart upload, a part each time the buffer fills. Until finish() has returned
// true nothing is visible under the key; an unfinished multipart upload is aborted when this
// object goes.
class S3ObjectWriter
{
public:
    // Between the store's smallest part (5 MiB) and a bound that keeps a host receiving a
    // few uploads at once within a modest memory.
    static constexpr std::size_t kPartSize = std::size_t{6} * 1024 * 1024;

    S3ObjectWriter(S3Client& client, std::string key, S3Metadata metadata);
    ~S3ObjectWriter();
    S3ObjectWriter(const S3ObjectWriter&) = delete;
    S3ObjectWriter& operator=(const S3ObjectWriter&) = delete;

    // The metadata the object gets, as long as its first request has not gone yet: the
    // multipart upload's start, or the single PUT. False when it has.
    bool setMetadata(S3Metadata metadata);
    const S3Metadata& metadata() const { return m_metadata; }

    // Throws S3Failure when a part could not be stored, or, before the first, when an object
    // has the key already: a multipart upload would replace it unasked.
    void write(std::string_view bytes);
    // Sends what is left and makes the object visible. False, with nothing stored, when a
    // single PUT found the key taken; throws S3Failure when the store refused.
    bool finish();

    std::uint64_t size() const { return m_size; }
    // True once the bytes went up as a multipart upload rather than a single PUT.
    bool multipart() const { return !m_uploadId.empty(); }

private:
    void sendPart();

    S3Client& m_client;
    std::string m_key;
    S3Metadata m_metadata;
    std::string m_buffer;
    std::string m_uploadId;
    std::vector<std::string> m_partTags;
    std::uint64_t m_size = 0;
    bool m_finished = false;
};

} // namespace tovelin
