/*
 * Implements the upload store on an object bucket. Each upload is an object named prefix plus
 * identifier, with its name in the object's metadata. begin() hands out an S3Writer and find()
 * answers with an S3Content reader, while removeExpired() and storedBytes() list the prefix. Each
 * call builds its own S3Client from the shared address and credentials.
 */
#include "host/store/s3_store.h"

#include "base/failure.h"
#include "base/text_pieces.h"
#include "host/store/s3_client.h"
#include "host/store/s3_content.h"
#include "host/store/s3_writer.h"
#include "host/upload_id.h"

#include <utility>

namespace tovelin {

namespace {

S3Credentials credentialsOf(const S3StoreSettings& settings)
{
    return settings.credentialsFile.empty() ? S3Credentials::fromEnvironment()
                                            : S3Credentials::fromFile(settings.credentialsFile);
}

} // namespace

S3Store::S3Store(const S3StoreSettings& settings)
    : m_location(settings.location), m_prefix(S3StoreLocation::parse(settings.location).prefix),
      m_endpoint(settings.endpoint),
      m_address(settings.endpoint, S3StoreLocation::parse(settings.location).bucket,
                settings.region, settings.virtualHost),
      m_credentials(credentialsOf(settings))
{
    try {
        // A throwaway client probes the bucket, and its failure is rewrapped with the location and
        // endpoint.
        S3Client(m_address, m_credentials).probeBucket();
    } catch (const Failure& failure) {
        throw Failure("Cannot use the object store " + where() + ": " + failure.what());
    }
}

std::unique_ptr<UploadWriter> S3Store::begin()
{
    return std::make_unique<S3Writer>(m_address, m_credentials, m_prefix);
}

std::optional<StoredUpload> S3Store::find(std::string_view id) const
{
    // Strings not in identifier form are answered absent without any request.
    if (!isUploadId(id)) {
        return std::nullopt;
    }
    const std::string key = m_prefix + std::string(id);
    const std::optional<S3ObjectHead> head = S3Client(m_address, m_credentials).headObject(key);
    // An expired object still exists until removeExpired() deletes it, but it already answers as
    // absent.
    if (!head || expired(head->lastModified)) {
        return std::nullopt;
    }
    // The name is stored percent-encoded; an object lacking it is treated as damaged rather than
    // absent.
    for (const auto& [field, value] : head->metadata) {
        if (field == S3Writer::kNameField) {
            return StoredUpload{percentDecoded(value), head->size,
                                std::make_shared<S3Content>(m_address, m_credentials, key)};
        }
    }
    throw Failure("The object " + key + " carries no upload's name");
}

std::size_t S3Store::removeExpired()
{
    // Zero retention means nothing expires, so the bucket is not listed at all.
    if (m_keep.count() == 0) {
        return 0;
    }
    S3Client client(m_address, m_credentials);
    std::vector<std::string> gone;
    client.listObjects(m_prefix, [&](const S3ListedObject& object) {
        // Listed keys start with the prefix, so the rest is the identifier; other objects under
        // the prefix are left alone and are not counted.
        if (isUploadId(std::string_view(object.key).substr(m_prefix.size())) &&
            expired(object.lastModified)) {
            gone.push_back(object.key);
        }
    });
    for (const std::string& key : gone) {
        client.deleteObject(key);
    }
    // The keys queued are counted; a deleteObject that throws ends the call with that failure.
    return gone.size();
}

std::uint64_t S3Store::storedBytes() const
{
    std::uint64_t total = 0;
    S3Client(m_address, m_credentials).listObjects(m_prefix, [&](const S3ListedObject& object) {
        if (isUploadId(std::string_view(object.key).substr(m_prefix.size()))) {
            total += object.size;
        }
    });
    return total;
}

std::string S3Store::where() const
{
    return m_location + " at " + m_endpoint;
}

bool S3Store::expired(std::time_t lastModified) const
{
    // For example, keep 3600 s and lastModified 1000 expire once the clock passes 4600.
    return m_keep.count() > 0 && std::chrono::system_clock::from_time_t(lastModified) + m_keep <
                                     std::chrono::system_clock::now();
}

} // namespace tovelin
