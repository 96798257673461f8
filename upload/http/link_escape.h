#pragma once

#include <string>
#include <string_view>

namespace tovelin {

// The text with every control byte (C0 and DEL) and the space written as %XX, so a
// Location a host sent turns into a valid link that no terminal or box takes as a command.
// Everything else, an existing '%' included, stays as it is.
std::string escapedForLink(std::string_view text);

} // namespace tovelin
