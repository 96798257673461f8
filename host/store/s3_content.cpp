/*
 * Hands out readers for byte ranges of one stored object. A zero-length range gets a stream that
 * reads nothing, and any other range gets an S3RangeStream built from the object's address,
 * credentials and key.
 */
#include "host/store/s3_content.h"

#include "host/store/s3_range_stream.h"

#include <utility>

namespace tovelin {

namespace {

// Nothing to read: no request is made for it.
class EmptyStream final : public ByteStream
{
public:
    std::size_t read(char* /*into*/, std::size_t /*room*/) override { return 0; }
};

} // namespace

S3Content::S3Content(S3BucketAddress address, S3Credentials credentials, std::string key)
    : m_address(std::move(address)), m_credentials(std::move(credentials)), m_key(std::move(key))
{
}

std::unique_ptr<ByteStream> S3Content::range(std::uint64_t first, std::uint64_t length) const
{
    // A zero length skips S3RangeStream and any request it would make.
    if (length == 0) {
        return std::make_unique<EmptyStream>();
    }
    return std::make_unique<S3RangeStream>(m_address, m_credentials, m_key, first, length);
}

} // namespace tovelin
