/*
 * Reads pieces of a received header block that is held as separate lines: field values with their
 * folded continuation lines, the status code, Content-Length and chunk sizes. headerValue and
 * headerFields both go through fieldAt. fieldAt compares the text before a line's first colon with
 * the name, ignoring case. It then appends each following line that starts with a space or tab.
 * trimBlanks shapes every value, so controls at either end vanish, while holdsControl still
 * records that they were there.
 */
#include "upload/http/header_fields.h"

#include "base/digits.h"
#include "base/text_pieces.h"

#include <limits>

namespace tovelin {

namespace {

bool isBlankOrControl(char c)
{
    return c == ' ' || isControl(c);
}

// The tab is allowed, while other C0 bytes and DEL count; bytes from 0x80 up do not.
bool holdsControl(std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isContinuation(const std::string& line)
{
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The value of the field starting at lines[index], or nothing when that line has
// another name.
std::optional<HeaderField> fieldAt(const std::vector<std::string>& lines, std::size_t index,
                                   std::string_view name)
{
    const std::string& line = lines[index];
    const std::size_t colon = line.find(':');
    // The whole text before the first colon must equal the name, so "Content-Length-X: 5" does not
    // match "Content-Length".
    if (colon == std::string::npos ||
        !equalsIgnoringCase(std::string_view(line).substr(0, colon), name)) {
        return std::nullopt;
    }
    HeaderField field;
    field.value = std::string(trimBlanks(std::string_view(line).substr(colon + 1)));
    // rawLength counts the first line in full, name included, then adds each continuation line;
    // line ends are not in these strings.
    field.rawLength = line.size();
    field.holdsControl = holdsControl(std::string_view(line).substr(colon + 1));
    // For lines "X-A: one" and " two", the value is "one two" and rawLength is 8 + 4 = 12.
    for (std::size_t next = index + 1; next < lines.size() && isContinuation(lines[next]); ++next) {
        field.value += ' ';
        field.value += trimBlanks(lines[next]);
        field.rawLength += lines[next].size();
        field.holdsControl = field.holdsControl || holdsControl(lines[next]);
    }
    return field;
}

} // namespace

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// For "HTTP/1.1 200 OK", the text after the first space is trimmed, cut at the next space and read
// as 200.
int statusCodeOf(std::string_view statusLine)
{
    const std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos) {
        return -1;
    }
    std::string_view rest = trimBlanks(statusLine.substr(space + 1));
    rest = rest.substr(0, rest.find(' '));
    if (rest.empty()) {
        return -1;
    }
    bool negative = false;
    // A sign is accepted, so " -5" gives -5; more than nine digits are refused before parsing so
    // an int cannot overflow.
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    const std::optional<int> value = rest.size() > 9 ? std::nullopt : parseDigits<int>(rest);
    if (!value) {
        return -1;
    }
    return negative ? -*value : *value;
}

std::optional<std::string> headerValue(const std::vector<std::string>& lines, std::string_view name)
{
    // The first matching line wins, and later fields of the same name are not looked at.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::optional<HeaderField> field = fieldAt(lines, i, name)) {
            return std::move(field->value);
        }
    }
    return std::nullopt;
}

std::vector<HeaderField> headerFields(const std::vector<std::string>& lines, std::string_view name)
{
    std::vector<HeaderField> fields;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Continuation lines are skipped, so a folded piece that happens to hold the name and a
        // colon is not counted as a field of its own.
        if (isContinuation(lines[i])) {
            continue;
        }
        if (std::optional<HeaderField> field = fieldAt(lines, i, name)) {
            fields.push_back(std::move(*field));
        }
    }
    return fields;
}

// Only a single leading '+' is removed; any other sign stays in the text handed to parseDigits.
std::optional<std::int64_t> contentLengthOf(std::string_view value)
{
    value = trimBlanks(value);
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    return parseDigits<std::int64_t>(value);
}

// "1a ext" gives 26; more than 16 digits, or a value such as "8000000000000000" that passes the
// signed 64-bit maximum, gives 0.
std::int64_t chunkSizeOf(std::string_view line)
{
    line = line.substr(0, line.find(' '));
    if (line.size() > 16) {
        return 0;
    }
    // Sixteen hex digits fit 64 bits unsigned; a size past the signed range is no size.
    const std::uint64_t number = parseDigits<std::uint64_t>(line, 16).value_or(0);
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return static_cast<std::int64_t>(number);
}

} // namespace tovelin
