#pragma once

#include "host/store/s3_bucket_address.h"
#include "host/store/s3_credentials.h"
#include "host/store/s3_store_settings.h"
#include "host/store/upload_store.h"

#include <chrono>
#include <string>

namespace tovelin {

// Uploads kept in a bucket of an S3-compatible object store, each one object
// "<prefix><id>" holding the bytes, with the cleaned file name in its metadata. Several hosts
// may share the bucket and prefix: they need nothing of each other but the store. Every call
// makes its own requests on its own connection, so calls from many threads run side by side.
class S3Store final : public UploadStore
{
public:
    // Reads the credentials and checks the bucket with them; throws Failure naming what is
    // wrong (the location, the endpoint, the credentials, the bucket) when it cannot be used.
    explicit S3Store(const S3StoreSettings& settings);

    std::unique_ptr<UploadWriter> begin() override;
    std::optional<StoredUpload> find(std::string_view id) const override;

    // Uploads whose object is older than `age` answer as absent from now on, and
    // removeExpired() deletes them; zero keeps them for ever. The age is the object's own
    // modification time at the store, so every host on the bucket agrees.
    void keepFor(std::chrono::seconds age) { m_keep = age; }
    std::size_t removeExpired() override;
    std::uint64_t storedBytes() const override;
    std::string where() const override;

private:
    bool expired(std::time_t lastModified) const;

    std::string m_location;
    std::string m_prefix;
    std::string m_endpoint;
    S3BucketAddress m_address;
    S3Credentials m_credentials;
    std::chrono::seconds m_keep{0};
};

} // namespace tovelin
