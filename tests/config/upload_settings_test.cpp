/*
 * Tests how readUploadSettings picks the upload address and the copy-link flag from the command
 * line, the TOVELIN_UPLOAD_URL variable, the user and system config files and the built-in
 * address. The variables and files come from tables through sourcesOf, so no real environment or
 * disk is touched. Each PrecedenceCase runs through the one parameterised test, which checks
 * either the exact error text or the resolved value and where it came from. A last test checks
 * which file paths settingsFilePaths lists when no home is known.
 */
#include "config/upload_settings.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace tovelin {
namespace {

constexpr const char* kBuiltIn = "http://built.in/upload/";
constexpr const char* kSystem = "/etc/xdg/tovelin/tovelin.conf";
// Derived from kHome's /home/u plus .config, which is used when XDG_CONFIG_HOME is unset or not
// absolute.
constexpr const char* kUser = "/home/u/.config/tovelin/tovelin.conf";

using Table = std::map<std::string, std::string>;

// The tables are captured by copy, so the returned lambdas keep their own data after the call
// returns.
SettingsSources sourcesOf(const Table& variables, const Table& files)
{
    return {[variables](const std::string& name) -> std::optional<std::string> {
                const auto found = variables.find(name);
                if (found == variables.end()) {
                    return std::nullopt;
                }
                return found->second;
            },
            [files](const std::string& path) {
                const auto found = files.find(path);
                if (found == files.end()) {
                    // A path absent from the table yields a default FileText, which is how a
                    // missing file is modelled.
                    return FileText{};
                }
                // The marker value stands for a file that exists but cannot be read, with the
                // OS-style reason the error then quotes.
                if (found->second == "<unreadable>") {
                    return FileText{FileText::State::Unreadable, "Permission denied"};
                }
                return FileText{FileText::State::Read, found->second};
            }};
}

// When error is empty, url, source and copyLink are checked. Otherwise only the error is compared.
struct PrecedenceCase
{
    const char* name;
    Table variables;
    Table files;
    std::optional<std::string> commandLineUrl;
    std::string url;
    // This is "built in", "--url", the variable's name, or path:line of the url key. For example,
    // "# mine\n\nurl = ..." gives ":3", because comment and blank lines are counted.
    std::string source;
    bool copyLink;
    std::string error;
};

// Every case starts from this so that the user file path resolves to kUser.
const Table kHome = {{"HOME", "/home/u"}};

// std::map::insert skips keys already present, so `more` can only add entries and never replace
// one from `table`.
Table with(Table table, const Table& more)
{
    table.insert(more.begin(), more.end());
    return table;
}

class UploadSettingsTest : public ::testing::TestWithParam<PrecedenceCase>
{
};

TEST_P(UploadSettingsTest, ResolvesTheAddressInForce)
{
    const PrecedenceCase& c = GetParam();
    const UploadSettings settings =
        readUploadSettings(kBuiltIn, c.commandLineUrl, sourcesOf(c.variables, c.files));
    // The error is always compared, so a case expecting success also fails if any error appears.
    EXPECT_EQ(settings.error, c.error);
    if (c.error.empty()) {
        EXPECT_EQ(settings.url, c.url);
        EXPECT_EQ(settings.urlSource, c.source);
        EXPECT_EQ(settings.copyLink, c.copyLink);
    }
}

const PrecedenceCase kCases[] = {
    {"nothing_set_keeps_the_built_in_address", kHome, {}, {}, kBuiltIn, "built in", true, ""},
    {"system_file_overrides_the_built_in",
     kHome,
     {{kSystem, "url=http://system.example/up\n"}},
     {},
     "http://system.example/up",
     std::string(kSystem) + ":1",
     true,
     ""},
    {"user_file_wins_over_the_system_file",
     kHome,
     {{kSystem, "url=http://system.example/up\ncopy-link=false\n"},
      {kUser, "# mine\n\nurl = http://user.example/up\n"}},
     {},
     "http://user.example/up",
     std::string(kUser) + ":3",
     false,
     ""},
    {"variable_wins_over_both_files",
     with(kHome, {{"TOVELIN_UPLOAD_URL", "https://variable.example/up"}}),
     {{kSystem, "url=http://system.example/up\n"}, {kUser, "url=http://user.example/up\n"}},
     {},
     "https://variable.example/up",
     "TOVELIN_UPLOAD_URL",
     true,
     ""},
    {"command_line_wins_over_all",
     with(kHome, {{"TOVELIN_UPLOAD_URL", "https://variable.example/up"}}),
     {{kUser, "url=http://user.example/up\n"}},
     "http://command.example/up",
     "http://command.example/up",
     "--url",
     true,
     ""},
    {"empty_variable_counts_as_unset",
     with(kHome, {{"TOVELIN_UPLOAD_URL", ""}}),
     {{kUser, "url=http://user.example/up\n"}},
     {},
     "http://user.example/up",
     std::string(kUser) + ":1",
     true,
     ""},
    {"config_home_replaces_dot_config",
     with(kHome, {{"XDG_CONFIG_HOME", "/cfg"}}),
     {{kUser, "url=http://ignored.example/\n"},
      {"/cfg/tovelin/tovelin.conf", "url=http://x.example/\n"}},
     {},
     "http://x.example/",
     "/cfg/tovelin/tovelin.conf:1",
     true,
     ""},
    {"relative_config_home_is_ignored",
     with(kHome, {{"XDG_CONFIG_HOME", "cfg"}}),
     {{kUser, "url=http://user.example/\n"}},
     {},
     "http://user.example/",
     std::string(kUser) + ":1",
     true,
     ""},
    {"first_config_dir_wins_and_replaces_etc_xdg",
     with(kHome, {{"XDG_CONFIG_DIRS", "/first:relative:/second"}}),
     {{kSystem, "url=http://ignored.example/\n"},
      {"/first/tovelin/tovelin.conf", "[General]\nurl=http://first.example/\n"},
      {"/second/tovelin/tovelin.conf", "url=http://second.example/\ncopy-link=no\n"}},
     {},
     "http://first.example/",
     "/first/tovelin/tovelin.conf:2",
     false,
     ""},
    {"other_sections_are_not_the_programs",
     kHome,
     {{kUser, "url=http://user.example/\n[Other]\nurl=http://other.example/\ncopy-link=x\n"}},
     {},
     "http://user.example/",
     std::string(kUser) + ":1",
     true,
     ""},
    {"quoted_value_and_windows_line_ends",
     kHome,
     {{kUser, "\xEF\xBB\xBF"
              "url=\"http://user.example/up\"\r\ncopy-link=False\r\n"}},
     {},
     "http://user.example/up",
     std::string(kUser) + ":1",
     false,
     ""},
    {"bad_url_in_a_file_names_file_and_line",
     kHome,
     {{kSystem, "url=http://system.example/\n"}, {kUser, "\ncopy-link=true\nurl=ftp://x/\n"}},
     {},
     "",
     "",
     true,
     std::string(kUser) + ":3: url is not an http or https URL with a host: \"ftp://x/\""},
    {"empty_url_in_a_file_is_bad",
     kHome,
     {{kUser, "url=\n"}},
     {},
     "",
     "",
     true,
     std::string(kUser) + ":1: url is not an http or https URL with a host: \"\""},
    {"bad_variable_is_named",
     with(kHome, {{"TOVELIN_UPLOAD_URL", "localhost:8080"}}),
     {{kUser, "url=http://user.example/\n"}},
     {},
     "",
     "",
     true,
     "TOVELIN_UPLOAD_URL is not an http or https URL with a host: \"localhost:8080\""},
    {"bad_url_overridden_is_not_in_force",
     with(kHome, {{"TOVELIN_UPLOAD_URL", "http://variable.example/"}}),
     {{kUser, "url=nonsense\n"}},
     {},
     "http://variable.example/",
     "TOVELIN_UPLOAD_URL",
     true,
     ""},
    {"bad_copy_link_names_file_and_line",
     kHome,
     {{kUser, "copy-link=maybe\n"}},
     {},
     "",
     "",
     true,
     std::string(kUser) + ":1: copy-link is neither true nor false: \"maybe\""},
    {"line_without_a_key_is_bad",
     kHome,
     {{kSystem, "url=http://system.example/\njunk\n"}},
     {},
     "",
     "",
     true,
     std::string(kSystem) + ":2: not a key=value line"},
    {"unclosed_section_header_is_bad",
     kHome,
     {{kUser, "[General\nurl=http://user.example/\n"}},
     {},
     "",
     "",
     true,
     std::string(kUser) + ":1: a section header without its ]"},
    {"unreadable_file_is_named",
     kHome,
     {{kUser, "<unreadable>"}},
     {},
     "",
     "",
     true,
     std::string(kUser) + ": Permission denied"},
};

// Each case's name field becomes its test name, so the names must stay unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Precedence, UploadSettingsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFilePathsTest, WithoutHomeOrConfigHomeOnlyTheSystemFileApplies)
{
    // With neither HOME nor XDG_CONFIG_HOME set there is no user path, so the list holds only the
    // default system file.
    EXPECT_EQ(settingsFilePaths(sourcesOf({}, {})), std::vector<std::string>{kSystem});
}

} // namespace
} // namespace tovelin
