#pragma once

#include <chrono>
#include <cstdint>

namespace tovelin {

// The time rules a connection lives by, after the request-timeout rules of the most deployed
// web servers: no slow or idle client can hold a connection for long without moving data.
struct ConnectionRules
{
    // The whole request head (and a TLS handshake before it) must arrive within this.
    std::chrono::milliseconds headTime{20'000};
    // After the head, fewer than minBytesPerWindow moved in either direction over any such
    // window closes the connection: 1 KB/s over 20 s.
    std::chrono::milliseconds rateWindow{20'000};
    std::uint64_t minBytesPerWindow = std::uint64_t{20} * 1024;
    // After the reply, how long the unread rest of a request is drained so that the close
    // does not reset the reply away before the client has read it.
    std::chrono::milliseconds lingerTime{2'000};
};

} // namespace tovelin
