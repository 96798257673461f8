/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion calls. Each direction calls twice:
 * once to learn the output length, then once to fill a string of exactly that length.
 */
#include "base/windows_text.h"

#include <climits>
#include <stdexcept>
#include <windows.h>

namespace tovelin {

std::wstring toUtf16(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    // The Windows calls take an int length, so longer text is refused with length_error.
    if (utf8.size() > INT_MAX) {
        throw std::length_error("text too long for Windows");
    }
    const int size = static_cast<int>(utf8.size());
    // A null buffer with size zero makes the call return only the count of wide characters needed.
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), wide);
    return out;
}

std::string toUtf8(std::wstring_view utf16)
{
    if (utf16.empty()) {
        return {};
    }
    if (utf16.size() > INT_MAX) {
        throw std::length_error("text too long for Windows");
    }
    const int size = static_cast<int>(utf16.size());
    const int narrow =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), narrow, nullptr, nullptr);
    return out;
}

} // namespace tovelin
