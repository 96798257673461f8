/*
 * Formats one request as an access log line. appendEscaped keeps the method and target inside one
 * quoted field. Missing values become "-": an empty address, a method of "-", a status of 0.
 */
#include "host/access_log.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace tovelin {
namespace {

void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x7F and above are escaped too, so a UTF-8 target appears as a run of \xHH codes.
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            std::array<char, 5> code{};
            // Five chars hold a backslash, an x, two hex digits and the terminator; a quote (0x22)
            // becomes \x22.
            std::snprintf(code.data(), code.size(), "\\x%02X", byte);
            out += code.data();
        } else {
            out += c;
        }
    }
}

} // namespace

std::string accessLogLine(const AccessEntry& entry)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(entry.when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 40> time{};
    std::strftime(time.data(), time.size(), "%d/%b/%Y:%H:%M:%S +0000", &utc);
    std::string line = entry.address.empty() ? "-" : entry.address;
    line += " - - [";
    line += time.data();
    line += "] \"";
    if (entry.method == "-") {
        line += "-";
    } else {
        appendEscaped(line, entry.method);
        line += ' ';
        appendEscaped(line, entry.target);
        // The version is ten times major plus minor: 11 gives "HTTP/1.1", 20 gives "HTTP/2.0".
        line += " HTTP/" + std::to_string(entry.version / 10) + "." +
                std::to_string(entry.version % 10);
    }
    line += "\" ";
    line += entry.status == 0 ? "-" : std::to_string(entry.status);
    line += ' ';
    line += std::to_string(entry.bytes);
    std::array<char, 32> duration{};
    // The duration is written as seconds to three decimals; 12 ms becomes " 0.012".
    std::snprintf(duration.data(), duration.size(), " %.3f",
                  std::chrono::duration<double>(entry.duration).count());
    line += duration.data();
    return line;
}

} // namespace tovelin
