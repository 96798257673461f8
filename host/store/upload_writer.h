#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin {

// One upload on its way into a store: its bytes appended as they arrive, never held whole.
// Destroyed without a commit, it abandons the upload: nothing a link could name is left.
class UploadWriter
{
public:
    virtual ~UploadWriter() = default;
    UploadWriter() = default;
    UploadWriter(const UploadWriter&) = delete;
    UploadWriter& operator=(const UploadWriter&) = delete;

    // Appends bytes; false once any write has failed (a full disk, a store that went away),
    // and every later write is refused too.
    virtual bool write(const char* data, std::size_t length) = 0;

    // The cleaned file name, when the body gives it before the bytes: a store that records
    // the name with the upload's first request takes it here. commit() gets it too.
    virtual void nameBeforeBytes(std::string_view /*name*/) {}

    // Bytes written so far.
    virtual std::uint64_t size() const = 0;

    // Publishes the upload under a fresh identifier with its cleaned file name and returns
    // the identifier only once the store has confirmed it holds the whole upload durably.
    // Throws Failure when it could not; nothing is kept then. Called at most once.
    virtual std::string commit(std::string_view name) = 0;
};

} // namespace tovelin
