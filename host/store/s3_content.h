#pragma once

#include "host/store/s3_bucket_address.h"
#include "host/store/s3_credentials.h"
#include "host/store/stored_upload.h"

#include <string>

namespace tovelin {

// The bytes of an upload kept as one object: each range is one ranged GET, streamed. An
// object removed meanwhile (expired, swept by another host) cannot be read on; the reader
// then fails rather than deliver less than it promised.
class S3Content final : public UploadContent
{
public:
    S3Content(S3BucketAddress address, S3Credentials credentials, std::string key);

    std::unique_ptr<ByteStream> range(std::uint64_t first, std::uint64_t length) const override;

private:
    S3BucketAddress m_address;
    S3Credentials m_credentials;
    std::string m_key;
};

} // namespace tovelin
