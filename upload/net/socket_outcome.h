#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace tovelin {

// How one operation of the socket layer ended. `message` is the link box's text for a
// failure.
// The link box's texts for a peer that closed the connection and for a connect, handshake
// included, that ran out of time.
inline constexpr char kPeerClosedText[] = "Connection Closed Gracefully.";
inline constexpr char kConnectTimedOutText[] = "Connect timed out.";

struct SocketOutcome
{
    enum class Status
    {
        Done,
        Closed,
        TimedOut,
        Cancelled,
        Failed
    };

    Status status = Status::Done;
    std::size_t bytes = 0;
    std::string message;
};

inline SocketOutcome socketFailure(std::string message)
{
    return SocketOutcome{SocketOutcome::Status::Failed, 0, std::move(message)};
}

} // namespace tovelin
