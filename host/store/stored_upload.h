#pragma once

#include "host/store/byte_stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tovelin {

// The bytes of one stored upload, read a range at a time. Holding this keeps them readable
// in full even when the upload expires or is removed meanwhile, as far as the store can.
class UploadContent
{
public:
    virtual ~UploadContent() = default;
    UploadContent() = default;
    UploadContent(const UploadContent&) = delete;
    UploadContent& operator=(const UploadContent&) = delete;

    // The `length` bytes from `first` on, which the caller has checked lie within the upload.
    // Throws Failure when they cannot be read.
    virtual std::unique_ptr<ByteStream> range(std::uint64_t first, std::uint64_t length) const = 0;
};

// One finished upload as a store finds it.
struct StoredUpload
{
    std::string name;       // the cleaned file name, UTF-8
    std::uint64_t size = 0; // bytes
    std::shared_ptr<const UploadContent> content;
};

} // namespace tovelin
