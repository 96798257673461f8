#include "host/request_head.h"

#include "base/text_pieces.h"

#include <algorithm>
#include <cctype>

namespace tovelin {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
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
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            path += target[i];
            continue;
        }
        if (i + 2 >= target.size()) {
            return std::nullopt;
        }
        const int high = hexValue(target[i + 1]);
        const int low = hexValue(target[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

} // namespace tovelin
