#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tovelin {

// The text as a number when it is nothing but digits of the base (no sign, no blanks) and
// the number fits T; nothing otherwise.
template <typename T> std::optional<T> parseDigits(std::string_view text, int base = 10)
{
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace tovelin
