/*
 * Reads INI-style settings text line by line into the program's key=value lines, each with its
 * line number. It stops at the first malformed line and reports it as "LINE: reason". Lookups
 * search from the end, so a later line for the same key overrides an earlier one.
 */
#include "config/settings_file.h"

namespace tovelin {

namespace {

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view kBlank = " \t\r";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    // Example: "  a=b \r" gives "a=b"; a line of blanks alone gives an empty view.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A value written in double quotes stands without them, as the desktop's settings reader
// takes it.
std::string_view unquoted(std::string_view value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

SettingsFile SettingsFile::parse(std::string_view text)
{
    SettingsFile file;
    // A leading UTF-8 byte order mark is dropped so it does not stick to the first key.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // Keys before any header belong to the program, like those under [General].
    bool inProgramSection = true;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted for every line, blank and comment lines too, so the number matches the line in
        // an editor.
        ++number;
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                file.error = std::to_string(number) + ": a section header without its ]";
                return file;
            }
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            inProgramSection = name == "General";
            continue;
        }
        const auto equals = line.find('=');
        // Lines in other sections must still have this form; they are checked but not kept.
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty()) {
            file.error = std::to_string(number) + ": not a key=value line";
            return file;
        }
        if (inProgramSection) {
            file.lines.push_back({std::string(trimmed(line.substr(0, equals))),
                                  std::string(unquoted(trimmed(line.substr(equals + 1)))), number});
        }
    }
    return file;
}

const SettingLine* SettingsFile::find(std::string_view key) const
{
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->key == key) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace tovelin
