/*
 * Encodes text and query pairs in the spelling that S3 signing compares.
 */
#include "host/store/s3_uri_encoding.h"

#include <algorithm>

namespace tovelin {

std::string s3PercentEncode(std::string_view text, bool keepSlash)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned byte makes the hex digits right for bytes at or above 0x80.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved || (keepSlash && byte == '/')) {
            out += c;
        } else {
            // A space becomes "%20", and the UTF-8 bytes of "é" become "%C3%A9".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

std::string s3CanonicalQuery(std::vector<std::pair<std::string, std::string>> pairs)
{
    for (auto& [name, value] : pairs) {
        name = s3PercentEncode(name, false);
        value = s3PercentEncode(value, false);
    }
    // Sorting after encoding orders the pairs by encoded name, then value; ("uploadId","a b") and
    // ("partNumber","2") give "partNumber=2&uploadId=a%20b".
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

} // namespace tovelin
