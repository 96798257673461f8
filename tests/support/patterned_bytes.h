#pragma once

#include <cstddef>
#include <string>

namespace tovelin::test {

// Bytes of every value with no short period, so a byte that is lost, doubled or moved shows
// up; the same for the same size and seed, and other bytes throughout for another seed.
inline std::string patternedBytes(std::size_t size, unsigned seed = 0)
{
    const std::size_t start = std::size_t{seed} * 0x9E3779B97F4A7C15u;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(((start + i) * 2654435761u) >> 13);
    }
    return bytes;
}

} // namespace tovelin::test
