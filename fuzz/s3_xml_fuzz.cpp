// The few fields read from the object store's XML answers: whatever the bytes, a value read
// is no longer than the answer, no more values come back than asked for, and a value
// escaped and read again is the same value.
//
// Input: one byte choosing the element (UploadId, ETag, Key, Code, Contents), then the answer.
#include "fuzz/fuzz_check.h"
#include "host/store/s3_xml.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    if (size == 0) {
        return 0;
    }
    constexpr std::array<std::string_view, 5> kElements = {"UploadId", "ETag", "Key", "Code",
                                                           "Contents"};
    const std::string_view element = kElements[data[0] % kElements.size()];
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t limit = data[0] / kElements.size() % 4;

    const std::vector<std::string> values = s3XmlValues(answer, element, limit);
    FUZZ_CHECK(values.size() <= limit);
    for (const std::string& value : values) {
        FUZZ_CHECK(value.size() <= answer.size());
        const std::string name = std::string(element);
        std::string again = "<" + name + ">";
        again += s3XmlEscape(value);
        again += "</" + name + ">";
        FUZZ_CHECK(s3XmlValue(again, element) == value);
    }
    const auto first = s3XmlValue(answer, element);
    FUZZ_CHECK(!first || first->size() <= answer.size());
    return 0;
}
