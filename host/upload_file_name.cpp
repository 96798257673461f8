/*
 * Turns the file name a browser sent in a form-data part into one fit to record and show. It
 * undoes the quote and line-break escapes and keeps only the last path component. It reads the
 * bytes as UTF-8, or else as Windows-1251, and drops control, direction and line-separator
 * characters. It trims blanks at both ends and cuts the name at kMaxFileNameBytes on a character
 * boundary. decodeUtf8 serves both the validity check and the cleaning loop. An empty result, ".",
 * or ".." becomes "file".
 */
#include "host/upload_file_name.h"

#include "base/text_pieces.h"
#include "host/upload_limits.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <optional>

namespace tovelin {
namespace {

// Only the three escapes the window program writes; any other '%' stays as it is.
std::string decodeQuoteEscapes(std::string_view sent)
{
    // Decoding only shrinks the text, since each three-byte escape becomes one byte, so the input
    // size is always enough.
    std::string out;
    out.reserve(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Both hex digits must be present, so a '%' in the last two bytes is copied as is; a
        // non-hex digit makes value -1, which matches none. Example: "a%22b" gives a"b, while
        // "%41" stays "%41".
        if (sent[i] == '%' && i + 2 < sent.size()) {
            const int high = hexValue(sent[i + 1]);
            const int low = hexValue(sent[i + 2]);
            const int value = high < 0 || low < 0 ? -1 : high * 16 + low;
            if (value == 0x22 || value == 0x0D || value == 0x0A) {
                out += static_cast<char>(value);
                // Together with the loop's ++i, this steps over all three bytes of the escape.
                i += 2;
                continue;
            }
        }
        out += sent[i];
    }
    return out;
}

// Decodes one UTF-8 sequence at text[at]; nothing for an invalid, overlong or surrogate one.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(text[i]);
    };
    const std::uint8_t lead = byte(at);
    char32_t cp = 0;
    char32_t minimum = 0;
    // ASCII is its own code point, one byte long.
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // The lead byte's high bits give the length and its low bits the first payload bits; minimum
    // is the smallest code point needing that length, so an overlong form is refused. Example: C0
    // 80 decodes to 0, below 0x80.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused, so the loop below never reads past the
    // end.
    if (at + length > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return cp;
}

// Each successful decode sets length, so at advances one whole sequence at a time; empty text
// counts as valid.
bool isValidUtf8(std::string_view text)
{
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size(); at += length) {
        if (!decodeUtf8(text, at, length)) {
            return false;
        }
    }
    return true;
}

// Owns one iconv descriptor and closes it on every way out of fromWindows1251, the early return
// included.
class Converter
{
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid()) {
            ::iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open() fails with (iconv_t)-1: the cast is the interface's own.
    bool valid() const
    {
        return m_cd != reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
    }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Windows-1251 to UTF-8; the one byte 1251 leaves undefined (0x98) becomes U+FFFD.
std::string fromWindows1251(std::string_view text)
{
    // Opened once for each name. When the C library offers no CP1251, each byte below 0x80 passes
    // and every other byte becomes the replacement sequence.
    Converter converter("UTF-8", "CP1251");
    std::string out;
    if (!converter.valid()) {
        for (const char c : text) {
            out += static_cast<std::uint8_t>(c) < 0x80 ? std::string(1, c) : "\xEF\xBF\xBD";
        }
        return out;
    }
    char buffer[8];
    // Windows-1251 is a single-byte encoding, so each byte is converted alone: a byte iconv
    // refuses becomes one replacement and the rest still convert. Eight bytes hold any one UTF-8
    // character.
    for (const char c : text) {
        char in = c;
        char* inPtr = &in;
        std::size_t inLeft = 1;
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        if (::iconv(converter.get(), &inPtr, &inLeft, &outPtr, &outLeft) ==
            static_cast<std::size_t>(-1)) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    }
    return out;
}

// The C0 and C1 controls, which include tab, CR, LF and DEL, never reach a name.
bool isDropped(char32_t cp)
{
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    // Direction overrides and isolates make "gpj.exe" look like "exe.jpg".
    const bool directional = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
                             cp == 0x200E || cp == 0x200F || cp == 0x061C;
    const bool separator = cp == 0x2028 || cp == 0x2029;
    return control || directional || separator;
}

// Trimmed at either end of a name but kept between other characters.
bool isWideBlank(char32_t cp)
{
    return cp == ' ' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200B) ||
           cp == 0xFEFF;
}

} // namespace

std::string cleanUploadFileName(std::string_view sent)
{
    // Undone first, so an escaped CR or LF is dropped below like a raw one, and an escaped quote
    // is kept as a character.
    const std::string decoded = decodeQuoteEscapes(sent);
    // Windows clients send backslashes, the others slashes.
    const std::string_view last = lastPathComponent(decoded, "/\\");
    // Either branch yields valid UTF-8, which the unchecked dereference of decodeUtf8 below relies
    // on.
    const std::string utf8 = isValidUtf8(last) ? std::string(last) : fromWindows1251(last);

    std::string kept;
    std::size_t length = 0;
    std::size_t lastNonBlankEnd = 0;
    for (std::size_t at = 0; at < utf8.size(); at += length) {
        const char32_t cp = *decodeUtf8(utf8, at, length);
        if (isDropped(cp)) {
            continue;
        }
        // Leading blanks are never kept. Trailing ones are appended but cut by the resize, since
        // lastNonBlankEnd moves only past non-blank characters.
        if (kept.empty() && isWideBlank(cp)) {
            continue;
        }
        // The cut falls before the first character that would not fit whole, so no sequence is
        // split.
        if (kept.size() + length > kMaxFileNameBytes) {
            break;
        }
        kept.append(utf8, at, length);
        if (!isWideBlank(cp)) {
            lastNonBlankEnd = kept.size();
        }
    }
    kept.resize(lastNonBlankEnd);
    // Example: a space, a U+200E mark, then "..": the space and the mark are dropped, leaving
    // "..", which becomes "file".
    if (kept.empty() || kept == "." || kept == "..") {
        return "file";
    }
    return kept;
}

} // namespace tovelin
