#pragma once

#include <string>
#include <string_view>

namespace tovelin {

// Text is UTF-8 throughout the program; Windows takes and gives UTF-16. Bytes that are not
// UTF-8 become U+FFFD rather than failing: such a name names no file, and the open says so.
std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

} // namespace tovelin
