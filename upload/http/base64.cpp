/*
 * Encodes bytes as standard base64 with '=' padding, each group of three input bytes giving four
 * characters; empty input gives an empty string.
 */
#include "upload/http/base64.h"

#include <algorithm>
#include <cstdint>

namespace tovelin {

std::string base64(std::string_view bytes)
{
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group <<= 8;
            if (i < count) {
                group |= static_cast<unsigned char>(bytes[at + i]);
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // A group holding count bytes fills count + 1 characters and pads the rest with '=';
            // "Ma" packs into 0x4D6100 and gives TWE=.
            out += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=';
        }
    }
    return out;
}

} // namespace tovelin
