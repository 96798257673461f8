#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin {

// One request as the access log records it.
struct AccessEntry
{
    std::chrono::system_clock::time_point when;
    std::string address;
    std::string_view method; // "-" when no request line was read
    std::string_view target;
    unsigned version = 11; // HTTP/1.1
    unsigned status = 0;   // 0: none was sent, the connection was closed
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::duration duration{};
};

// The line for one request, in the common log format with the duration in seconds added
// at the end, as most web servers can write it and log tools read it:
//   127.0.0.1 - - [13/Dec/2026:01:25:47 +0000] "GET /x HTTP/1.1" 200 1234 0.003
// Control bytes, quotes and backslashes in the request are escaped as \xHH.
std::string accessLogLine(const AccessEntry& entry);

} // namespace tovelin
