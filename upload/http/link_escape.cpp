/*
 * Writes each byte from 0x00 to 0x20, and 0x7F, as '%' plus two uppercase hex digits, and copies
 * every other byte; a space becomes "%20" and a tab "%09".
 */
#include "upload/http/link_escape.h"

namespace tovelin {

std::string escapedForLink(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4U];
            out += kHex[c & 0x0FU];
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace tovelin
