#include "upload/body/open_failure.h"

#include "upload/body/system_error_text.h"

#include <filesystem>
#include <system_error>

namespace tovelin {
namespace {

// Through char8_t, so a UTF-8 path stays UTF-8 on Windows too, whose narrow paths are in
// the ANSI code page.
std::string absolutePath(const std::string& path)
{
    const std::u8string utf8(path.begin(), path.end());
    std::error_code error;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(utf8), error);
    if (error) {
        return path;
    }
    const std::u8string normal = absolute.lexically_normal().u8string();
    return std::string(normal.begin(), normal.end());
}

std::string trimmedSystemText(int errorNumber)
{
    std::string text = systemErrorText(errorNumber);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string openFailureMessage(const std::string& path, int errorNumber)
{
    return "Cannot open file \"" + absolutePath(path) + "\". " + trimmedSystemText(errorNumber);
}

} // namespace tovelin
