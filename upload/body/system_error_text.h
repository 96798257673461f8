#pragma once

#include <string>

namespace tovelin {

// The operating system's own words for an error of its file calls, as it gives them
// (trailing period and line break included): errno on POSIX, GetLastError() on Windows.
std::string systemErrorText(int error);

} // namespace tovelin
