/*
 * Makes upload identifiers of 16 characters from 12 bytes of the kernel's random source, written
 * in a URL-safe base64 alphabet without padding. It also checks whether text has that shape.
 */
#include "host/upload_id.h"

#include "base/failure.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/random.h>

namespace tovelin {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t kRandomBytes = 12;
// Twelve bytes make four whole 3-byte groups, so no padding is needed: 12 / 3 * 4 = 16 characters.
constexpr std::size_t kIdLength = kRandomBytes / 3 * 4;

void fillRandom(std::uint8_t* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop asks again
        // for the rest. Any other error throws Failure.
        const ssize_t got = ::getrandom(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Failure("no random source for upload identifiers");
        }
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

std::string newUploadId()
{
    std::array<std::uint8_t, kRandomBytes> bytes{};
    fillRandom(bytes.data(), bytes.size());
    std::string id;
    id.reserve(kIdLength);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        // Each 24-bit group gives four characters, its top six bits first.
        for (int shift = 18; shift >= 0; shift -= 6) {
            id += kAlphabet[(group >> shift) & 0x3F];
        }
    }
    return id;
}

bool isUploadId(std::string_view text)
{
    // Only length and alphabet are checked: any 16 alphabet characters pass, whether or not an
    // upload has that identifier.
    if (text.size() != kIdLength) {
        return false;
    }
    for (const char c : text) {
        if (kAlphabet.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace tovelin
