#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin {

// A request's head as the HTTP layer parsed it, handed to the host's routes.
struct RequestHead
{
    std::string method;
    std::string target; // as sent: percent-encoded, with any query
    std::vector<std::pair<std::string, std::string>> fields;

    // The first value of a field, compared without case; empty when absent.
    std::string value(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

// The target's path, percent-decoded, without the query; nothing when it is not an
// origin-form path or an escape is malformed.
std::optional<std::string> requestPath(std::string_view target);

} // namespace tovelin
