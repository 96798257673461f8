// The host's reading of the filename a client sent, and the download header built from
// it: whatever the bytes, the name is non-empty valid UTF-8 of at most 255 bytes, one
// path component without controls, direction overrides or surrounding blanks, and the
// Content-Disposition value is printable ASCII whose quoted name cannot end early.
//
// Input: the filename parameter as sent.
#include "fuzz/fuzz_check.h"
#include "host/content_disposition.h"
#include "host/upload_file_name.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::fuzz {
namespace {

// The code points of valid UTF-8, or nothing for anything else.
std::optional<std::u32string> utf8CodePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t cp = lead;
        char32_t minimum = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07U;
            minimum = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0FU;
            minimum = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1FU;
            minimum = 0x80;
        } else if (lead >= 0x80) {
            return std::nullopt;
        }
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return std::nullopt;
            }
            cp = (cp << 6U) | (next & 0x3FU);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out += cp;
        i += length;
    }
    return out;
}

bool isForbidden(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C ||
           cp == 0x2028 || cp == 0x2029 || cp == '/' || cp == '\\';
}

bool isBlank(char32_t cp)
{
    return cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B) ||
           cp == 0xFEFF;
}

void checkDisposition(const std::string& value)
{
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 0x20 && c < 0x7f);
    }
    constexpr std::string_view kStart = "attachment; filename=\"";
    FUZZ_CHECK(value.starts_with(kStart));
    const std::size_t close = value.find('"', kStart.size());
    FUZZ_CHECK(close != std::string::npos);
    const std::string_view after = std::string_view(value).substr(close + 1);
    FUZZ_CHECK(after.empty() || after.starts_with("; filename*=UTF-8''"));
    FUZZ_CHECK(after.find('"') == std::string_view::npos);
    FUZZ_CHECK(std::string_view(value).substr(kStart.size(), close - kStart.size()).find('\\') ==
               std::string_view::npos);
}

} // namespace
} // namespace tovelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tovelin;
    using namespace tovelin::fuzz;
    const std::string_view sent(reinterpret_cast<const char*>(data), size);
    const std::string name = cleanUploadFileName(sent);

    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.size() <= 255);
    const std::optional<std::u32string> points = utf8CodePoints(name);
    FUZZ_CHECK(points.has_value());
    for (const char32_t cp : *points) {
        FUZZ_CHECK(!isForbidden(cp));
    }
    FUZZ_CHECK(!isBlank(points->front()) && !isBlank(points->back()));
    checkDisposition(attachmentDisposition(name));
    return 0;
}
