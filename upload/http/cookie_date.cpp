/*
 * Parses a cookie Expires value by splitting it into tokens and taking each date piece from the
 * first token that fits it, then turns the civil date and time into seconds since the epoch in
 * UTC. Time tokens hold colons, digit tokens give the day or year, and other words give the month.
 */
#include "upload/http/cookie_date.h"

#include "base/digits.h"
#include "base/text_pieces.h"
#include "upload/http/header_fields.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

namespace tovelin {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Counting years from March puts a leap day at the end of its year; for the epoch day itself
    // year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool allDigits(std::string_view token)
{
    return !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
}

// Callers pass at most four digits.
int toNumber(std::string_view digits)
{
    return parseDigits<int>(digits).value_or(0);
}

int monthOf(std::string_view token)
{
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    // Only the first three letters are compared, case aside, so June and JUNE give 6 while a
    // weekday name gives 0 and leaves the month open.
    if (token.size() < 3) {
        return 0;
    }
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (equalsIgnoringCase(token.substr(0, 3), kMonths[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool readTime(std::string_view token, int& hour, int& minute, int& second)
{
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    while (count < 3) {
        const std::size_t colon = token.find(':', start);
        const std::string_view piece = token.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // Each piece must be one or two digits; after three pieces the rest of the token is not
        // read, and hh:mm alone leaves the second at 0.
        if (!allDigits(piece) || piece.size() > 2) {
            return false;
        }
        parts[count++] = toNumber(piece);
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count < 2) {
        return false;
    }
    hour = parts[0];
    minute = parts[1];
    second = parts[2];
    // A second of 60 is accepted.
    return hour <= 23 && minute <= 59 && second <= 60;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parseCookieDate(std::string_view text)
{
    int day = 0;
    int month = 0;
    int year = -1;
    int hour = -1;
    int minute = 0;
    int second = 0;

    std::size_t i = 0;
    while (i < text.size()) {
        // Tokens are runs of letters, digits and colons; any other character separates them.
        while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t end = i;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == ':')) {
            ++end;
        }
        const std::string_view token = text.substr(i, end - i);
        i = end;
        if (token.empty()) {
            continue;
        }
        if (token.find(':') != std::string_view::npos) {
            // Only the first token with a colon is read as the time; later ones are skipped, but
            // an invalid first one voids the whole value.
            if (hour < 0 && !readTime(token, hour, minute, second)) {
                return std::nullopt;
            }
        } else if (allDigits(token)) {
            // A one- or two-digit number becomes the day while none is set, and the next two- or
            // four-digit number the year; three-digit numbers are skipped.
            if (token.size() <= 2 && day == 0) {
                day = toNumber(token);
            } else if (year < 0 && (token.size() == 2 || token.size() == 4)) {
                year = toNumber(token);
            }
        } else if (month == 0) {
            month = monthOf(token);
        }
    }
    if (year >= 0 && year < 100) {
        // Two-digit years below 70 fall in the 2000s: 69 becomes 2069, 70 becomes 1970.
        year += year < 70 ? 2000 : 1900;
    }
    if (day < 1 || day > 31 || month == 0 || year < 1601 || hour < 0) {
        return std::nullopt;
    }
    // The clock's range ends in the 23rd century; a date past it means "far away" all the
    // same, one before 1970 "long gone".
    if (year < 1970) {
        return std::chrono::system_clock::time_point{};
    }
    year = std::min(year, 2200);
    const std::int64_t seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace tovelin
