#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovelin {

// Bytes of a stored file a reply streams as its body.
struct FileSlice
{
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A reply the host's routes decide on, before the HTTP layer frames and sends it. Its body
// is `text`, or the `file` slice when there is one; Content-Length comes from either.
struct HostReply
{
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;
    std::optional<FileSlice> file;

    std::uint64_t bodyLength() const { return file ? file->length : text.size(); }
};

// A short plain-text reply: the message and a line end.
HostReply textReply(unsigned status, const std::string& message);

} // namespace tovelin
