#pragma once

#include <cstddef>
#include <string>

namespace tovelin {

// How one operation of the socket layer ended. `message` is the link box's text for a
// failure.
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

} // namespace tovelin
