/*
 * Works out the upload address and the copy-link switch from the built-in value, the settings
 * files, the TOVELIN_UPLOAD_URL variable and --url, and reports the first unusable value with its
 * source. The environment and file reads come through SettingsSources: systemSettingsSources gives
 * the real ones, and others can stand in for them. settingsFilePaths lists the files weakest
 * first. readUploadSettings reads them in that order, lets each later value replace an earlier
 * one, and checks only the values that end up in force.
 */
#include "config/upload_settings.h"

#include "config/settings_file.h"
#include "upload/http/endpoint.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovelin {

namespace {

constexpr std::string_view kUrlVariable = "TOVELIN_UPLOAD_URL";
constexpr std::string_view kFileInFolder = "/tovelin/tovelin.conf";
// A settings file holds a few short lines; anything larger is not one, and is not read whole.
constexpr std::size_t kLargestFile = std::size_t{64} * 1024;

// An empty variable counts as unset, the same as a missing one.
std::optional<std::string> nonEmpty(const SettingsSources& sources, const std::string& name)
{
    auto value = sources.variable(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

#ifndef _WIN32
// The desktop's folder lists take absolute entries only.
bool absolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}
#endif

std::optional<bool> switchValue(std::string_view value)
{
    // Matched after ASCII lowercasing, so "Yes" and "OFF" count; anything else, an empty value
    // included, gives no answer.
    static constexpr std::array<std::string_view, 4> kOn = {"true", "yes", "on", "1"};
    static constexpr std::array<std::string_view, 4> kOff = {"false", "no", "off", "0"};
    std::string lower(value);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (std::string_view on : kOn) {
        if (lower == on) {
            return true;
        }
    }
    for (std::string_view off : kOff) {
        if (lower == off) {
            return false;
        }
    }
    return std::nullopt;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

FileText readSystemFile(const std::string& path)
{
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // A missing file, or a missing folder on its path, means there are no settings there; any
        // other failure to open is reported with the system's text.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return {FileText::State::Unreadable, std::strerror(errno)};
    }
    // One byte past the limit is asked for: getting it proves the file too large without reading
    // the rest.
    std::string text(kLargestFile + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        return {FileText::State::Unreadable, "cannot be read"};
    }
    if (got > kLargestFile) {
        return {FileText::State::Unreadable, "larger than 64 KiB, not a settings file"};
    }
    text.resize(got);
    return {FileText::State::Read, std::move(text)};
}

} // namespace

SettingsSources systemSettingsSources()
{
    return {[](const std::string& name) -> std::optional<std::string> {
                const char* value = std::getenv(name.c_str());
                if (value == nullptr) {
                    return std::nullopt;
                }
                return std::string(value);
            },
            readSystemFile};
}

std::vector<std::string> settingsFilePaths([[maybe_unused]] const SettingsSources& sources)
{
    std::vector<std::string> paths;
#ifndef _WIN32
    std::vector<std::string> systemFolders;
    // Example: "/a:rel:/b" keeps /a and /b and drops the relative entry; the loop below then
    // yields /b's file before /a's, so /a's values apply last.
    if (const auto dirs = nonEmpty(sources, "XDG_CONFIG_DIRS")) {
        std::string_view rest = *dirs;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (absolute(entry)) {
                systemFolders.emplace_back(entry);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    // Also reached when every entry was relative, or when the variable was empty or unset.
    if (systemFolders.empty()) {
        systemFolders.emplace_back("/etc/xdg");
    }
    // The first entry weighs most, so it is applied last of them.
    for (auto it = systemFolders.rbegin(); it != systemFolders.rend(); ++it) {
        paths.push_back(*it + std::string(kFileInFolder));
    }
    const auto configHome = nonEmpty(sources, "XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over for HOME's .config; with neither one usable, no
    // user file is read.
    if (configHome && absolute(*configHome)) {
        paths.push_back(*configHome + std::string(kFileInFolder));
    } else if (const auto home = nonEmpty(sources, "HOME")) {
        paths.push_back(*home + "/.config" + std::string(kFileInFolder));
    }
#endif
    return paths;
}

UploadSettings readUploadSettings(std::string_view builtInUrl,
                                  const std::optional<std::string>& commandLineUrl,
                                  const SettingsSources& sources)
{
    UploadSettings settings;
    settings.url = builtInUrl;
    settings.urlSource = "built in";
    // Kept as text until all sources are read, so a bad value in a file that a later file
    // overrides is never reported.
    std::optional<std::pair<std::string, std::string>> copyLink; // value, source
    for (const std::string& path : settingsFilePaths(sources)) {
        const FileText text = sources.readFile(path);
        if (text.state == FileText::State::Absent) {
            continue;
        }
        if (text.state == FileText::State::Unreadable) {
            settings.error = path + ": " + text.text;
            return settings;
        }
        const SettingsFile file = SettingsFile::parse(text.text);
        if (!file.error.empty()) {
            // file.error starts with its line number, which gives "PATH:LINE: reason".
            settings.error = path + ":" + file.error;
            return settings;
        }
        // Within one file its last url line wins; a url in a later file then wins over it.
        if (const SettingLine* url = file.find("url")) {
            settings.url = url->value;
            settings.urlSource = path + ":" + std::to_string(url->line);
        }
        if (const SettingLine* copy = file.find("copy-link")) {
            copyLink.emplace(copy->value, path + ":" + std::to_string(copy->line));
        }
    }
    if (auto variable = nonEmpty(sources, std::string(kUrlVariable))) {
        settings.url = std::move(*variable);
        settings.urlSource = kUrlVariable;
    }
    if (commandLineUrl) {
        settings.url = *commandLineUrl;
        settings.urlSource = "--url";
    }

    // Checked only now, so a bad url in a file is no error when the variable or --url replaces it.
    if (!Endpoint::parse(settings.url)) {
        // Example: a file gives "/etc/xdg/tovelin/tovelin.conf:3: url is not ...", but the
        // variable gives just "TOVELIN_UPLOAD_URL is not ...", since its name already says what
        // the value is.
        const std::string name =
            settings.urlSource == kUrlVariable ? settings.urlSource : settings.urlSource + ": url";
        settings.error =
            name + " is not an http or https URL with a host: \"" + settings.url + "\"";
        return settings;
    }
    if (copyLink) {
        const auto on = switchValue(copyLink->first);
        if (!on) {
            settings.error = copyLink->second + ": copy-link is neither true nor false: \"" +
                             copyLink->first + "\"";
            return settings;
        }
        settings.copyLink = *on;
    }
    return settings;
}

} // namespace tovelin
