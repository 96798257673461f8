#include "host/store/s3_object_writer.h"

#include "host/store/s3_failure.h"

#include <algorithm>
#include <utility>

namespace tovelin {

S3ObjectWriter::S3ObjectWriter(S3Client& client, std::string key, S3Metadata metadata)
    : m_client(client), m_key(std::move(key)), m_metadata(std::move(metadata))
{
    m_buffer.reserve(kPartSize);
}

S3ObjectWriter::~S3ObjectWriter()
{
    if (!m_finished && multipart()) {
        try {
            m_client.abortMultipartUpload(m_key, m_uploadId);
        } catch (const S3Failure&) {
            // The store's own clean-up of abandoned uploads (a lifecycle rule) is what is
            // left then; the parts were never visible under the key.
        }
    }
}

void S3ObjectWriter::write(std::string_view bytes)
{
    m_size += bytes.size();
    while (!bytes.empty()) {
        // A full buffer goes up only once more bytes follow: the last part may be short, and
        // an object of exactly one part stays a single conditional PUT.
        if (m_buffer.size() == kPartSize) {
            sendPart();
        }
        const std::size_t taken = std::min(kPartSize - m_buffer.size(), bytes.size());
        m_buffer.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
}

bool S3ObjectWriter::setMetadata(S3Metadata metadata)
{
    if (multipart() || m_finished) {
        return false;
    }
    m_metadata = std::move(metadata);
    return true;
}

void S3ObjectWriter::sendPart()
{
    if (!multipart()) {
        // The store ignores a condition on a multipart upload's completion, so the key is
        // checked here; a clash after this look needs another writer to draw the same random
        // key within the seconds this upload takes.
        if (m_client.headObject(m_key)) {
            throw S3Failure("The object store holds " + m_key + " already", 412,
                            "PreconditionFailed");
        }
        m_uploadId = m_client.createMultipartUpload(m_key, m_metadata);
    }
    m_partTags.push_back(
        m_client.uploadPart(m_key, m_uploadId, static_cast<int>(m_partTags.size()) + 1, m_buffer));
    m_buffer.clear();
}

bool S3ObjectWriter::finish()
{
    if (!multipart()) {
        m_finished = true;
        return m_client.putObjectIfAbsent(m_key, m_buffer, m_metadata);
    }
    sendPart();
    m_client.completeMultipartUpload(m_key, m_uploadId, m_partTags);
    m_finished = true;
    return true;
}

} // namespace tovelin
