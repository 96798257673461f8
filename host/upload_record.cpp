#include "host/upload_record.h"

#include "base/digits.h"
#include "base/failure.h"

namespace tovelin {
namespace {

constexpr std::string_view kHeader = "tovelin-host upload 2\n";

// The record's lines before their padding.
std::string recordLines(const UploadRecord& record)
{
    return std::string(kHeader) + "size=" + std::to_string(record.size) + "\nname=" + record.name +
           "\n";
}

} // namespace

std::string encodeRecord(const UploadRecord& record)
{
    std::string text = recordLines(record);
    if (record.name.find_first_of("\r\n") != std::string::npos || text.size() >= kRecordBytes) {
        throw Failure("the name of an upload does not fit its record");
    }
    // Padding with line breaks ends the record with an empty line, wherever it stops.
    text.resize(kRecordBytes, '\n');
    return text;
}

std::optional<UploadRecord> parseRecord(std::string_view block)
{
    if (block.size() != kRecordBytes || !block.starts_with(kHeader)) {
        return std::nullopt;
    }
    std::optional<UploadRecord> record = parseRecordFields(block.substr(kHeader.size()));
    if (!record) {
        return std::nullopt;
    }
    // Only the very bytes encodeRecord() writes for what the record says: any other byte,
    // in a field or in the padding, is damage, and the upload is not served.
    const std::string lines = recordLines(*record);
    if (record->name.find('\r') != std::string::npos || lines.size() >= kRecordBytes ||
        !block.starts_with(lines) ||
        block.find_first_not_of('\n', lines.size()) != std::string_view::npos) {
        return std::nullopt;
    }
    return record;
}

std::optional<UploadRecord> parseRecordFields(std::string_view block)
{
    UploadRecord record;
    bool haveSize = false;
    bool haveName = false;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(end + 1);
        if (line.empty()) {
            break;
        }
        if (line.starts_with("size=")) {
            const std::optional<std::uint64_t> size = parseDigits<std::uint64_t>(line.substr(5));
            haveSize = size.has_value();
            record.size = size.value_or(0);
        } else if (line.starts_with("name=")) {
            record.name = line.substr(5);
            haveName = !record.name.empty();
        }
    }
    if (!haveSize || !haveName) {
        return std::nullopt;
    }
    return record;
}

} // namespace tovelin
