#include "host/store/s3_writer.h"

#include "host/store/s3_failure.h"
#include "host/store/s3_uri_encoding.h"
#include "host/upload_id.h"

namespace tovelin {

namespace {

S3Metadata nameMetadata(std::string_view name)
{
    return {{S3Writer::kNameField, s3PercentEncode(name, false)}};
}

} // namespace

S3Writer::S3Writer(const S3BucketAddress& address, const S3Credentials& credentials,
                   const std::string& prefix)
    : m_client(std::make_unique<S3Client>(address, credentials)), m_id(newUploadId()),
      m_object(*m_client, prefix + m_id, {})
{
}

void S3Writer::nameBeforeBytes(std::string_view name)
{
    m_object.setMetadata(nameMetadata(name));
}

bool S3Writer::write(const char* data, std::size_t length)
{
    if (m_failed) {
        return false;
    }
    try {
        m_object.write(std::string_view(data, length));
    } catch (const Failure&) {
        m_failed = true;
    }
    return !m_failed;
}

std::string S3Writer::commit(std::string_view name)
{
    if (m_failed) {
        throw Failure("The object store did not take the upload");
    }
    // A multipart upload began with the metadata it had then; it must be this name.
    const S3Metadata metadata = nameMetadata(name);
    if (!m_object.setMetadata(metadata) && m_object.metadata() != metadata) {
        throw Failure("The upload's name was not known when its object was begun");
    }
    // A single PUT is conditional: a key that is taken is refused, never replaced.
    if (!m_object.finish()) {
        throw Failure("The object store holds an upload under identifier " + m_id + " already");
    }
    return m_id;
}

} // namespace tovelin
