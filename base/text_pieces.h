#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

// A space or a tab: the blanks that separate words in a header line.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The text without the blanks at either end.
inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A to Z in lower case; every other byte, those of UTF-8 included, as it is.
inline char loweredAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        c = loweredAscii(c);
    }
    return out;
}

// Whether the two are the same but for the case of A to Z: names in headers and options.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (loweredAscii(a[i]) != loweredAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Every byte below the space: line ends, tabs and the other control bytes.
inline bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20;
}

// The value of a hexadecimal digit in either case, or -1 for any other byte.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Every %XX decoded; any other byte, a lone or broken % included, kept as it is.
inline std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every %XX decoded, or nothing when a '%' is not followed by two hexadecimal digits: for
// what a peer sends, where a broken escape means a broken request.
inline std::optional<std::string> strictPercentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

// What follows the last of the separators, or the whole path when it has none.
inline std::string_view lastPathComponent(std::string_view path, std::string_view separators)
{
    const std::size_t at = path.find_last_of(separators);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

} // namespace tovelin
