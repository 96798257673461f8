#include "host/byte_ranges.h"

#include <charconv>
#include <optional>

namespace tovelin {
namespace {

// More specs than this is not a download client but an attempt at amplification; the
// whole file is the answer.
constexpr int kMaxSpecs = 64;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

RangeAnswer answerRange(std::string_view header, std::uint64_t length)
{
    const RangeAnswer whole;
    const std::size_t equals = header.find('=');
    if (equals == std::string_view::npos ||
        !equalsIgnoringCase(trimmed(header.substr(0, equals)), "bytes")) {
        return whole;
    }
    std::string_view specs = header.substr(equals + 1);
    int count = 0;
    int satisfiable = 0;
    RangeAnswer part{RangeAnswer::Kind::Part, 0, 0};
    while (true) {
        const std::size_t comma = specs.find(',');
        const std::string_view rangeSpec = trimmed(specs.substr(0, comma));
        // Empty list elements are allowed and mean nothing.
        if (!rangeSpec.empty()) {
            if (++count > kMaxSpecs) {
                return whole;
            }
            const std::size_t dash = rangeSpec.find('-');
            if (dash == std::string_view::npos) {
                return whole;
            }
            const std::string_view from = rangeSpec.substr(0, dash);
            const std::string_view to = rangeSpec.substr(dash + 1);
            if (from.empty()) {
                // "-N": the last N bytes.
                const std::optional<std::uint64_t> suffix = number(to);
                if (!suffix) {
                    return whole;
                }
                // "-0" and any suffix of an empty file select nothing.
                if (*suffix > 0 && length > 0) {
                    ++satisfiable;
                    part.first = *suffix >= length ? 0 : length - *suffix;
                    part.last = length - 1;
                }
            } else {
                const std::optional<std::uint64_t> start = number(from);
                const std::optional<std::uint64_t> end =
                    to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
                if (!start || !end || *end < *start) {
                    return whole;
                }
                if (*start < length) {
                    ++satisfiable;
                    part.first = *start;
                    part.last = *end < length ? *end : length - 1;
                }
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        specs.remove_prefix(comma + 1);
    }
    if (count == 0) {
        return whole;
    }
    if (satisfiable == 0) {
        return RangeAnswer{RangeAnswer::Kind::Unsatisfiable, 0, 0};
    }
    return satisfiable == 1 ? part : whole;
}

} // namespace tovelin
