#include "base/failure.h"
#include "host/upload_record.h"

#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

// The lines of a record padded with line breaks to the record's length, as the host pads.
std::string padded(std::string lines)
{
    lines.resize(kRecordBytes, '\n');
    return lines;
}

TEST(UploadRecord, ReadsBackWhatItWrites)
{
    const UploadRecord written{"отчёт 2.pdf", 123456789};
    const std::string block = encodeRecord(written);
    ASSERT_EQ(block.size(), kRecordBytes);
    const auto read = parseRecord(block);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, written.name);
    EXPECT_EQ(read->size, written.size);
    EXPECT_THROW(encodeRecord({"a\rb", 1}), Failure);
    EXPECT_THROW(encodeRecord({std::string(kRecordBytes, 'n'), 1}), Failure);
}

// A record the host would not have written is damage: its upload is never served, even when
// its size and name lines still read.
TEST(UploadRecord, RefusesAnyBlockItWouldNotHaveWritten)
{
    const std::string header = "tovelin-host upload 2\n";
    const std::string intact = encodeRecord({"a.txt", 7});
    std::string junkInPadding = intact;
    junkInPadding.replace(100, 5, "junk\n");
    std::string blankInPadding = intact;
    blankInPadding[kRecordBytes - 1] = ' ';
    std::string nameToTheEnd = header + "size=7\nname=";
    nameToTheEnd += std::string(kRecordBytes - nameToTheEnd.size() - 1, 'n') + "\n";
    const struct
    {
        const char* name;
        std::string block;
    } cases[] = {
        {"junk_line_in_the_padding", junkInPadding},
        {"blank_in_the_padding", blankInPadding},
        {"carriage_return_in_the_name", padded(header + "size=7\nname=a\rb\n")},
        {"size_with_a_leading_zero", padded(header + "size=07\nname=a.txt\n")},
        {"fields_in_another_order", padded(header + "name=a.txt\nsize=7\n")},
        {"name_line_reaching_the_last_byte", nameToTheEnd},
        {"cut", intact.substr(0, kRecordBytes - 1)},
        {"lengthened", intact + "\n"},
        {"earlier_layout", padded("tovelin-host upload 1\nsize=7\nname=a.txt\n")},
        {"no_name", padded(header + "size=7\nname=\n")},
    };
    ASSERT_TRUE(parseRecord(intact));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseRecord(c.block));
    }
}

} // namespace
} // namespace tovelin
