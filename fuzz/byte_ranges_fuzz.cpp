// How a download answers its Range header: every range it answers lies inside the file, the
// Content-Range of a 206 (written as the download writes it) states exactly the length of
// the body sent, a 416 states the file's length, and a header holding one range of a known
// shape gets the answer the protocol gives it.
//
// Input: byte 0 picks the file's length (below 200 the byte itself, otherwise the next eight
// bytes), byte 1 the mode: raw (the rest is the Range value) or one range built from two
// numbers and a shape ("a-b", "a-" or "-n"), with blanks and letter case from the input.
#include "fuzz/fuzz_check.h"
#include "host/byte_ranges.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

namespace tovelin::fuzz {
namespace {

std::uint64_t number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    FUZZ_CHECK(error == std::errc() && end == text.data() + text.size());
    return value;
}

// The answer as the download sends it: status, the Content-Range header if any, and the
// number of body bytes.
void checkAnswer(const RangeAnswer& answer, std::uint64_t length)
{
    switch (answer.kind) {
    case RangeAnswer::Kind::Whole:
        return;
    case RangeAnswer::Kind::Unsatisfiable: {
        const std::string contentRange = "bytes */" + std::to_string(length);
        FUZZ_CHECK(number(std::string_view(contentRange).substr(8)) == length);
        return;
    }
    case RangeAnswer::Kind::Part: {
        FUZZ_CHECK(answer.first <= answer.last);
        FUZZ_CHECK(answer.last < length);
        const std::uint64_t bodyLength = answer.last - answer.first + 1;
        const std::string contentRange = "bytes " + std::to_string(answer.first) + "-" +
                                         std::to_string(answer.last) + "/" + std::to_string(length);
        // Read back the way a client reads it.
        const std::string_view range = std::string_view(contentRange).substr(6);
        const std::size_t dash = range.find('-');
        const std::size_t slash = range.find('/');
        FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos);
        const std::uint64_t first = number(range.substr(0, dash));
        const std::uint64_t last = number(range.substr(dash + 1, slash - dash - 1));
        FUZZ_CHECK(number(range.substr(slash + 1)) == length);
        FUZZ_CHECK(first <= last && last < length && last - first + 1 == bodyLength);
        return;
    }
    }
    FUZZ_CHECK(false);
}

std::string withCase(std::string_view text, std::uint8_t mask)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((mask >> (i % 8)) & 1U) {
            out[i] = static_cast<char>(out[i] - ('a' - 'A'));
        }
    }
    return out;
}

void checkOneRange(FuzzedDataProvider& input, std::uint64_t length)
{
    const int shape = input.ConsumeIntegralInRange(0, 2);
    const auto a = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
    const auto b = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
    const std::string blank(input.ConsumeIntegralInRange(0, 2), ' ');
    std::string bounds;
    RangeAnswer expected;
    switch (shape) {
    case 0: // a-b: unreadable when b < a, else a..min(b, length - 1) when a is inside
        bounds = std::to_string(a) + "-" + std::to_string(b);
        if (b < a) {
            expected = RangeAnswer{};
        } else if (a < length) {
            expected = RangeAnswer{RangeAnswer::Kind::Part, a, b < length ? b : length - 1};
        } else {
            expected = RangeAnswer{RangeAnswer::Kind::Unsatisfiable, 0, 0};
        }
        break;
    case 1: // a-: from a to the end
        bounds = std::to_string(a) + "-";
        expected = a < length ? RangeAnswer{RangeAnswer::Kind::Part, a, length - 1}
                              : RangeAnswer{RangeAnswer::Kind::Unsatisfiable, 0, 0};
        break;
    default: // -n: the last n bytes
        bounds = "-" + std::to_string(b);
        expected = b > 0 && length > 0 ? RangeAnswer{RangeAnswer::Kind::Part,
                                                     b >= length ? 0 : length - b, length - 1}
                                       : RangeAnswer{RangeAnswer::Kind::Unsatisfiable, 0, 0};
        break;
    }
    const std::string header =
        withCase("bytes", input.ConsumeIntegral<std::uint8_t>()) + "=" + blank + bounds + blank;
    const RangeAnswer answer = answerRange(header, length);
    checkAnswer(answer, length);
    FUZZ_CHECK(answer.kind == expected.kind);
    if (answer.kind == RangeAnswer::Kind::Part) {
        FUZZ_CHECK(answer.first == expected.first && answer.last == expected.last);
    }
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    if (size < 2) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t length = data[0];
    std::string_view rest = bytes.substr(2);
    if (length >= 200) {
        length = 0;
        for (std::size_t i = 0; i < 8 && !rest.empty(); ++i) {
            length = length << 8U | static_cast<unsigned char>(rest.front());
            rest.remove_prefix(1);
        }
    }
    if (data[1] % 2 == 0) {
        fuzz::checkAnswer(answerRange(rest, length), length);
        return 0;
    }
    FuzzedDataProvider input(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    fuzz::checkOneRange(input, length);
    return 0;
}
