// The record in front of a stored upload's bytes, which decides what the host serves: a
// block is accepted only when it is byte for byte the record the host writes for what it
// says (so a record that is corrupted, cut, too long or of the earlier layout is refused);
// what is accepted names a non-empty file without a line break; the fields of an earlier
// host's record never yield a name holding a line break or nothing.
//
// Input: byte 0 picks the mode. Raw: the rest is the block. Damaged: a record written for a
// fuzzed name and size, then bytes overwritten at fuzzed places, cut or lengthened, or its
// layout line set back to the earlier one.
#include "base/failure.h"
#include "fuzz/fuzz_check.h"
#include "host/upload_record.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::fuzz {
namespace {

// The record the host writes, or nothing when it would refuse to write one.
std::optional<std::string> encoded(const UploadRecord& record)
{
    try {
        return encodeRecord(record);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

void checkBlock(std::string_view block)
{
    const std::optional<UploadRecord> record = parseRecord(block);
    if (record) {
        FUZZ_CHECK(!record->name.empty());
        FUZZ_CHECK(record->name.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(encoded(*record) == block);
    }
    const std::optional<UploadRecord> fields = parseRecordFields(block);
    if (fields) {
        FUZZ_CHECK(!fields->name.empty());
        FUZZ_CHECK(fields->name.find('\n') == std::string::npos);
    }
}

void checkDamaged(FuzzedDataProvider& input)
{
    UploadRecord written;
    written.size = input.ConsumeIntegral<std::uint64_t>();
    written.name = input.ConsumeRandomLengthString(kRecordBytes);
    std::optional<std::string> block = encoded(written);
    if (!block) {
        return;
    }
    FUZZ_CHECK(block->size() == kRecordBytes);
    if (!written.name.empty()) {
        const std::optional<UploadRecord> read = parseRecord(*block);
        FUZZ_CHECK(read && read->name == written.name && read->size == written.size);
    }
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: // bytes overwritten
        while (input.remaining_bytes() > 1) {
            const auto at = input.ConsumeIntegralInRange<std::size_t>(0, kRecordBytes - 1);
            (*block)[at] = input.ConsumeIntegral<char>();
        }
        break;
    case 1: // cut
        block->resize(input.ConsumeIntegralInRange<std::size_t>(0, kRecordBytes - 1));
        FUZZ_CHECK(!parseRecord(*block));
        break;
    case 2: // lengthened
        *block += input.ConsumeRemainingBytesAsString() + "\n";
        FUZZ_CHECK(!parseRecord(*block));
        break;
    default: // the earlier layout's line
        block->replace(0, block->find('\n'), "tovelin-host upload 1");
        FUZZ_CHECK(!parseRecord(*block));
        break;
    }
    checkBlock(*block);
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        tovelin::fuzz::checkBlock(
            std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    FuzzedDataProvider input(data + 1, size - 1);
    tovelin::fuzz::checkDamaged(input);
    return 0;
}
