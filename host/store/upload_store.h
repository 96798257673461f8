#pragma once

#include "host/store/stored_upload.h"
#include "host/store/upload_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

// Where finished uploads are kept, whatever keeps them: the request code sees only this.
// Every call may block (a disk that stalls, a store across the network answering in tens of
// milliseconds), so the server makes them away from the threads that move bytes. Every call
// may come from several threads at once. Failures are thrown as Failure.
class UploadStore
{
public:
    virtual ~UploadStore() = default;
    UploadStore() = default;
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    // A new upload to stream the body into as it arrives; dropped uncommitted, it leaves
    // nothing behind.
    virtual std::unique_ptr<UploadWriter> begin() = 0;

    // Nothing for an identifier the store does not hold or no longer serves (expired).
    // Throws Failure when it cannot tell, or what it holds is damaged.
    virtual std::optional<StoredUpload> find(std::string_view id) const = 0;

    // Deletes the uploads past their retention; how many went. Every host sharing the store
    // with the same retention agrees on which those are.
    virtual std::size_t removeExpired() = 0;

    // Bytes the stored uploads take, for the operator's storage budget.
    virtual std::uint64_t storedBytes() const = 0;

    // Where the uploads are, for the host's start-up line: a folder, a bucket.
    virtual std::string where() const = 0;
};

} // namespace tovelin
