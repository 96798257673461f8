#pragma once

#include <string>

namespace tovelin {

// How one post ended, as the client judged the reply.
struct PostResult
{
    enum class Kind
    {
        Returned,   // a plain success (2xx without a Location)
        Redirected, // a redirect: a Location, or a 3xx other than 304
        Failed,     // an HTTP error or a transport failure
        Cancelled
    };

    Kind kind = Kind::Failed;
    // The status line for a redirect or an HTTP error, the client's text for a transport
    // failure; empty otherwise.
    std::string message;
    // Of the reply that ended the post; -1 when none arrived.
    int statusCode = -1;
    // The reply's Location, verbatim; empty when absent.
    std::string location;
};

} // namespace tovelin
