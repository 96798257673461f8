#pragma once

#include "host/store/stored_upload.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovelin {

// Bytes of a stored upload a reply streams as its body.
struct UploadSlice
{
    std::shared_ptr<const UploadContent> content;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// A reply the host's routes decide on, before the HTTP layer frames and sends it. Its body
// is `text`, or the `upload` slice when there is one; Content-Length comes from either.
struct HostReply
{
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
    std::optional<UploadSlice> upload;

    std::uint64_t bodyLength() const { return upload ? upload->length : text.size(); }
};

// A short plain-text reply: the message and a line end.
HostReply textReply(unsigned status, const std::string& message);

} // namespace tovelin
