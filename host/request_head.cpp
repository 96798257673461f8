/*
 * Finds header fields by name without regard to case, and takes the decoded path from a request
 * target.
 */
#include "host/request_head.h"

#include "base/text_pieces.h"

#include <algorithm>
#include <cctype>

namespace tovelin {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal returns false when the lengths differ; the cast to unsigned
    // char keeps tolower defined for bytes above 127.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

std::string RequestHead::value(std::string_view name) const
{
    const auto it = std::find_if(fields.begin(), fields.end(),
                                 [name](const auto& field) { return sameName(field.first, name); });
    return it == fields.end() ? std::string() : it->second;
}

std::size_t RequestHead::count(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(fields.begin(), fields.end(),
                      [name](const auto& field) { return sameName(field.first, name); }));
}

std::optional<std::string> requestPath(std::string_view target)
{
    // Only origin-form targets pass: an empty target, "*" or an absolute URL gives nothing.
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    // The query is cut at the first literal '?' before decoding, so an escaped %3F stays in the
    // path.
    return strictPercentDecoded(target.substr(0, target.find('?')));
}

} // namespace tovelin
