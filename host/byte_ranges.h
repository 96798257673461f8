#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin {

// How a download answers its Range header. One satisfiable range is served alone (206);
// a request for several is answered with the whole file (200), which the protocol allows
// and which no header can turn into more bytes than the file has; a header the host cannot
// read is ignored, as the protocol asks.
struct RangeAnswer
{
    enum class Kind
    {
        Whole,         // 200, every byte
        Part,          // 206, bytes first..last
        Unsatisfiable, // 416, Content-Range: bytes */length
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};

// `header` is the Range value ("bytes=0-99"), `length` the file's size.
RangeAnswer answerRange(std::string_view header, std::uint64_t length);

} // namespace tovelin
