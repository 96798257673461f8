#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// One `key=value` line of a settings file, with where it stood.
struct SettingLine
{
    std::string key;
    std::string value;
    int line = 0;
};

// A settings file in the INI form the desktop's settings files use: `key=value` lines,
// `;` and `#` comments, `[Section]` headers. Only the keys outside any section or in
// `[General]` are the program's; other sections are left alone.
struct SettingsFile
{
    std::vector<SettingLine> lines;
    std::string error; // "LINE: what is wrong", empty when the text is sound

    static SettingsFile parse(std::string_view text);

    // The last line that sets `key`, if any.
    const SettingLine* find(std::string_view key) const;
};

} // namespace tovelin
