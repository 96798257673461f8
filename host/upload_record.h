#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

// What the host knows of a stored upload besides its bytes.
struct UploadRecord
{
    std::string name;       // the cleaned file name, UTF-8, no line break
    std::uint64_t size = 0; // bytes
};

// A stored upload is one file: this fixed-size record, then the bytes. One file per upload
// makes storing it a single link, so a crash leaves either the whole upload or none of it.
inline constexpr std::size_t kRecordBytes = 512;

// Exactly kRecordBytes. Throws Failure for a name too long to fit or holding a line break.
std::string encodeRecord(const UploadRecord& record);

// Nothing when the block is not, byte for byte, a record this host writes.
std::optional<UploadRecord> parseRecord(std::string_view block);

// The "size=" and "name=" lines of a record, up to an empty line or the end; nothing when
// either is missing or malformed. Records of earlier hosts have the same lines.
std::optional<UploadRecord> parseRecordFields(std::string_view lines);

} // namespace tovelin
