/*
 * Checks an upload's byte count against the host's limit and renders a byte count as a kilobyte
 * label in plain decimal notation, rebuilt digit by digit from printf's scientific form.
 */
#include "upload/body/size_check.h"

#include "base/digits.h"

#include <cstdio>

namespace tovelin {

bool isAcceptedSize(std::int64_t bytes)
{
    // Zero and negative counts are refused; the limit itself, 52427776 bytes, is accepted.
    return bytes > 0 && bytes <= kMaxUploadBytes;
}

std::string sizeText(std::int64_t bytes, std::string_view decimalSeparator)
{
    const double kilobytes = static_cast<double>(bytes) / 1024.0;

    // 15 significant digits in scientific form, then laid out in plain notation by hand:
    // the label must never show an exponent, however small the value.
    char scientific[40];
    std::snprintf(scientific, sizeof scientific, "%.14e", kilobytes);
    std::string_view text(scientific);
    const bool negative = text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const auto exponentAt = text.find('e');
    std::string digits;
    for (char c : text.substr(0, exponentAt)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponentText = text.substr(exponentAt + 1);
    const bool negativeExponent = exponentText.front() == '-';
    exponentText.remove_prefix(1); // printf always writes the exponent's sign
    // For 1536 bytes printf writes 1.50000000000000e+00, giving digits 150000000000000 and
    // exponent 0; the integer part is 1 and the fraction trims to 5.
    const int exponent = (negativeExponent ? -1 : 1) * parseDigits<int>(exponentText).value_or(0);

    std::string integerPart;
    std::string fraction;
    // A zero value gives 0 whatever exponent printf wrote for it.
    if (digits.find_first_not_of('0') == std::string::npos) {
        integerPart = "0";
    } else if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (integerDigits >= digits.size()) {
            // Values of 10^15 kilobytes and more have more integer digits than the 15 significant
            // ones, so zeros pad the right.
            integerPart = digits + std::string(integerDigits - digits.size(), '0');
        } else {
            integerPart = digits.substr(0, integerDigits);
            fraction = digits.substr(integerDigits);
        }
    } else {
        integerPart = "0";
        // For 1 byte, 9.76562500000000e-04 gives three leading zeros before the digits, trimmed to
        // 0009765625, so the label reads 0,0009765625 with a comma separator.
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }

    // A minus sign is written only when something other than zero remains.
    std::string result = negative && integerPart + fraction != "0" ? "-" : "";
    result += integerPart;
    if (!fraction.empty()) {
        result += decimalSeparator;
        result += fraction;
    }
    return result + " кб";
}

} // namespace tovelin
