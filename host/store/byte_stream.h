#pragma once

#include <cstddef>

namespace tovelin {

// Bytes read in order, a block at a time, never loaded whole.
class ByteStream
{
public:
    virtual ~ByteStream() = default;
    ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Fills up to `room` bytes at `into`; how many, 0 only at the end. Throws Failure when
    // the bytes cannot be read, or end before the length they were opened with.
    virtual std::size_t read(char* into, std::size_t room) = 0;
};

} // namespace tovelin
