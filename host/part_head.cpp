/*
 * Reads the multipart/form-data boundary from a Content-Type and the name and filename from a
 * part's Content-Disposition. splitParameters splits "type; a=b" text into a lower-cased type and
 * an ordered parameter list, which both public functions search with parameter(). extendedValue
 * decodes an RFC 5987 "filename*" and converts ISO-8859-1 to UTF-8.
 */
#include "host/part_head.h"

#include "base/text_pieces.h"

#include <algorithm>
#include <vector>

namespace tovelin {
namespace {

struct Parameter
{
    std::string name; // lower case
    std::string value;
};

// "type; a=b; c="d;e"" -> the type (lower case) and its parameters in order. A quoted value
// runs to the next quote: clients put Windows paths there, so a backslash is a character,
// not an escape.
std::string splitParameters(std::string_view value, std::vector<Parameter>& parameters)
{
    const std::size_t semicolon = value.find(';');
    std::string type = lowered(trimmed(value.substr(0, semicolon)));
    // Parsing starts past the first semicolon, or at the end when there is none, so a bare type
    // yields no parameters.
    std::size_t i = semicolon == std::string_view::npos ? value.size() : semicolon + 1;
    while (i < value.size()) {
        // Skipping stray semicolons means "a;;b" or a trailing ";" adds no empty parameter.
        while (i < value.size() && (isBlank(value[i]) || value[i] == ';')) {
            ++i;
        }
        const std::size_t nameStart = i;
        // A name stops at ';' too, so "flag; x=1" gives "flag" with an empty value.
        while (i < value.size() && value[i] != '=' && value[i] != ';') {
            ++i;
        }
        Parameter parameter{lowered(trimmed(value.substr(nameStart, i - nameStart))), ""};
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && isBlank(value[i])) {
                ++i;
            }
            if (i < value.size() && value[i] == '"') {
                // With no closing quote the value takes the rest of the text; for
                // filename="C:\a.txt" the value is C:\a.txt.
                const std::size_t close = value.find('"', i + 1);
                const std::size_t end = close == std::string_view::npos ? value.size() : close;
                parameter.value = value.substr(i + 1, end - i - 1);
                i = end == value.size() ? end : end + 1;
                // Text after the closing quote up to the next ';' is dropped: in "a"b; c=d the
                // value stays "a".
                while (i < value.size() && value[i] != ';') {
                    ++i;
                }
            } else {
                // find returns npos at the end, which min turns into the size.
                const std::size_t end = std::min(value.find(';', i), value.size());
                parameter.value = trimmed(value.substr(i, end - i));
                i = end;
            }
        }
        // Nameless pieces such as "=x" are left out.
        if (!parameter.name.empty()) {
            parameters.push_back(std::move(parameter));
        }
    }
    return type;
}

// The first match wins, so a repeated name keeps its earliest value.
const std::string* parameter(const std::vector<Parameter>& parameters, std::string_view name)
{
    for (const Parameter& p : parameters) {
        if (p.name == name) {
            return &p.value;
        }
    }
    return nullptr;
}

// RFC 5987 ext-value: charset'language'percent-encoded. Nothing for a charset other than
// UTF-8 or ISO-8859-1, or a broken escape.
std::optional<std::string> extendedValue(std::string_view text)
{
    const std::size_t first = text.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    // Two apostrophes are required; the language between them is ignored.
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string charset = lowered(text.substr(0, first));
    const bool latin1 = charset == "iso-8859-1";
    if (charset != "utf-8" && !latin1) {
        return std::nullopt;
    }
    std::optional<std::string> decoded = strictPercentDecoded(text.substr(second + 1));
    if (!decoded || !latin1) {
        return decoded;
    }
    std::string out;
    out.reserve(decoded->size() * 2);
    for (const char c : *decoded) {
        const auto byte = static_cast<unsigned char>(c);
        // Each high Latin-1 byte becomes two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9, which is why the
        // reserve is twice the size.
        if (byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

PartHead parsePartHead(std::string_view lines)
{
    PartHead head;
    while (!lines.empty()) {
        const std::size_t end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        // A last line without CR LF is taken whole.
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            lowered(trimmed(line.substr(0, colon))) != "content-disposition") {
            continue;
        }
        std::vector<Parameter> parameters;
        // A Content-Disposition whose type is not form-data is skipped, and the search goes on to
        // the next line.
        if (splitParameters(line.substr(colon + 1), parameters) != "form-data") {
            continue;
        }
        if (const std::string* name = parameter(parameters, "name")) {
            head.name = *name;
        }
        if (const std::string* extended = parameter(parameters, "filename*")) {
            // A broken "filename*" leaves filename empty, so the plain "filename" is used instead.
            head.filename = extendedValue(*extended);
        }
        if (!head.filename) {
            if (const std::string* plain = parameter(parameters, "filename")) {
                head.filename = *plain;
            }
        }
        // Only the first form-data Content-Disposition counts.
        break;
    }
    return head;
}

std::optional<std::string> formDataBoundary(std::string_view contentType)
{
    std::vector<Parameter> parameters;
    // The type is compared lower-cased, so its case does not matter.
    if (splitParameters(contentType, parameters) != "multipart/form-data") {
        return std::nullopt;
    }
    const std::string* boundary = parameter(parameters, "boundary");
    // RFC 2046: 1 to 70 characters.
    if (boundary == nullptr || boundary->empty() || boundary->size() > 70) {
        return std::nullopt;
    }
    return *boundary;
}

} // namespace tovelin
