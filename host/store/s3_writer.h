#pragma once

#include "host/store/s3_client.h"
#include "host/store/s3_object_writer.h"
#include "host/store/upload_writer.h"

#include <memory>
#include <string>

namespace tovelin {

// An upload streaming into the object store as one object under "<prefix><id>", its cleaned
// file name in the object's metadata. Parts go up as they fill; the identifier is given out
// only once the store has confirmed the whole object. Dropped uncommitted, it aborts its
// multipart upload, so no object is left under the key.
// Identifiers never clash. An object of one part goes up in a conditional PUT: a taken key is
// refused, never replaced. The store ignores that condition on a multipart upload's
// completion, so a multipart upload is begun only under a key no object has, and the key is
// 96 random bits: another upload drawing the same one in the seconds between that check and
// the completion is out of the question (2^-96 per pair of uploads under way together).
class S3Writer final : public UploadWriter
{
public:
    S3Writer(const S3BucketAddress& address, const S3Credentials& credentials,
             const std::string& prefix);

    // The metadata name under which the cleaned file name is kept, percent-encoded (a
    // header carries only ASCII).
    static constexpr const char* kNameField = "tovelin-name";

    void nameBeforeBytes(std::string_view name) override;
    bool write(const char* data, std::size_t length) override;
    std::uint64_t size() const override { return m_object.size(); }
    std::string commit(std::string_view name) override;

private:
    std::unique_ptr<S3Client> m_client;
    std::string m_id;
    S3ObjectWriter m_object;
    bool m_failed = false;
};

} // namespace tovelin
