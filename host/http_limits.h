#pragma once

#include <cstddef>

namespace tovelin {

// How much of a request head the host reads before it refuses it, after the limits of
// the most deployed web servers: a head is small, and anything past these is an attack on
// memory or time.
struct HttpLimits
{
    // The whole head, request line and header lines together (431 past it).
    std::size_t headBytes = std::size_t{32} * 1024;
    // Header lines (431 past it).
    std::size_t headLines = 100;
    // One header line, name and value (431 past it).
    std::size_t lineBytes = std::size_t{16} * 1024;
    // The request target (414 past it).
    std::size_t targetBytes = std::size_t{8} * 1024;
};

} // namespace tovelin
