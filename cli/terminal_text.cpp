#include "cli/terminal_text.h"

namespace tovelin {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendEscape(std::string& out, std::string_view prefix, unsigned char c)
{
    out += prefix;
    out += kHex[c >> 4U];
    out += kHex[c & 0x0FU];
}

} // namespace

std::string terminalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Line ends stay as they are: LF, and CR only before LF.
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (!lineEnd && (c < 0x20 || c == 0x7f)) {
            appendEscape(out, "\\x", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: C1 controls, which some terminals obey like ESC sequences.
            appendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace tovelin
