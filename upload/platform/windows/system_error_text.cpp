#include "upload/body/system_error_text.h"

#include "base/windows_text.h"

#include <windows.h>

namespace tovelin {

std::string systemErrorText(int error)
{
    wchar_t* text = nullptr;
    // The user's own language, as every other program on the machine speaks to them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "System error " + std::to_string(static_cast<unsigned long>(error));
    }
    std::string message = toUtf8(std::wstring_view(text, length));
    ::LocalFree(text);
    return message;
}

} // namespace tovelin
