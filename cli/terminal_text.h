#pragma once

#include <string>
#include <string_view>

namespace tovelin {

// Text a host or a file name brought, made safe to print: every control character (C0,
// DEL, and C1 written as UTF-8) is shown as \xNN or \u00NN, so nothing printed can move
// the cursor, clear the screen or retitle the terminal. Line breaks stay: LF, and CR LF
// as the socket error texts write it.
std::string terminalText(std::string_view text);

} // namespace tovelin
