/*
 * Reads a Range header spec by spec, counting the specs that fall inside the file and keeping the
 * latest one. Any spec it cannot read makes it answer with the whole file. Otherwise it gives 416
 * when no spec fits, 206 when exactly one fits, and the whole file for more.
 */
#include "host/byte_ranges.h"

#include "base/digits.h"
#include "base/text_pieces.h"

#include <optional>

namespace tovelin {
namespace {

// More specs than this is not a download client but an attempt at amplification; the
// whole file is the answer.
constexpr int kMaxSpecs = 64;

} // namespace

RangeAnswer answerRange(std::string_view header, std::uint64_t length)
{
    const RangeAnswer whole;
    const std::size_t equals = header.find('=');
    // The unit is matched after trimming and ignoring case, so " BYTES =0-1" is read.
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
            // Only non-empty specs count toward the cap, so "0-1,,2-3" counts 2.
            if (++count > kMaxSpecs) {
                return whole;
            }
            const std::size_t dash = rangeSpec.find('-');
            if (dash == std::string_view::npos) {
                return whole;
            }
            const std::string_view from = rangeSpec.substr(0, dash);
            const std::string_view to = rangeSpec.substr(dash + 1);
            // For a 1000-byte file, "-100" gives 900..999 and "-5000" gives 0..999.
            if (from.empty()) {
                // "-N": the last N bytes.
                const std::optional<std::uint64_t> suffix = parseDigits<std::uint64_t>(to);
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
                const std::optional<std::uint64_t> start = parseDigits<std::uint64_t>(from);
                // An open end such as "500-" is read as UINT64_MAX and then clipped to length - 1.
                const std::optional<std::uint64_t> end =
                    to.empty() ? std::optional<std::uint64_t>(UINT64_MAX)
                               : parseDigits<std::uint64_t>(to);
                // An unreadable spec or a reversed one such as "9-3" gives the whole file, even
                // after earlier specs fitted.
                if (!start || !end || *end < *start) {
                    return whole;
                }
                // A spec starting at or after the end fits nothing and is not counted.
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
    // A list with no specs, such as "bytes=" or "bytes= , ,", gives the whole file.
    if (count == 0) {
        return whole;
    }
    // For example, "bytes=2000-" on a 1000-byte file gives 416.
    if (satisfiable == 0) {
        return RangeAnswer{RangeAnswer::Kind::Unsatisfiable, 0, 0};
    }
    // part holds only the last spec that fitted, so it is returned only when exactly one fitted.
    return satisfiable == 1 ? part : whole;
}

} // namespace tovelin
