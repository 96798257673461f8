#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// The text of a settings file as the system gave it.
struct FileText
{
    enum class State
    {
        Absent, // no such file: nothing to apply
        Read,
        Unreadable, // there, but it cannot be taken as settings; `text` says why
    };
    State state = State::Absent;
    std::string text;
};

// What the settings are read from: the environment and the files. Tests give their own.
struct SettingsSources
{
    std::function<std::optional<std::string>(const std::string& name)> variable;
    std::function<FileText(const std::string& path)> readFile;
};

// The process's environment and files.
SettingsSources systemSettingsSources();

// The settings files that apply, the one that wins last: the system's (XDG_CONFIG_DIRS, by
// default /etc/xdg, its first entry winning) and then the user's (XDG_CONFIG_HOME, by
// default ~/.config), each holding tovelin/tovelin.conf, where the desktop's settings
// readers look. None on Windows, where those readers keep settings in the registry: there
// the address is set by the variable or --url only.
std::vector<std::string> settingsFilePaths(const SettingsSources& sources);

// The upload settings in force and where the address came from.
struct UploadSettings
{
    std::string url;
    // "built in", "--url", the variable's name, or "FILE:LINE".
    std::string urlSource;
    bool copyLink = true; // put a new link on the clipboard
    // A value that cannot be used, named with its source; empty when the settings are
    // sound. The caller must stop: no other address stands in for a bad one.
    std::string error;
};

// The address, from the weakest to the strongest: the one built in, the settings files'
// `url`, the variable TOVELIN_UPLOAD_URL (unset or empty: not given), the command line's
// --url. `copy-link` comes from the files. Every file read must be sound, and the values in
// force must be usable.
UploadSettings readUploadSettings(std::string_view builtInUrl,
                                  const std::optional<std::string>& commandLineUrl,
                                  const SettingsSources& sources);

} // namespace tovelin
