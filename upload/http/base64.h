#pragma once

#include <string>
#include <string_view>

namespace tovelin {

// The bytes in base64 with padding, as a Basic credential carries them.
std::string base64(std::string_view bytes);

} // namespace tovelin
