#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovelin {

// What `tovelin-upload [--url URL] [--cacert FILE] FILE...` was asked to do.
struct CommandLine
{
    std::optional<std::string> url; // as --url gave it; otherwise the settings decide
    std::string caFile;             // a further trust anchor for https, empty when none was named
    std::vector<std::string> files;
    bool help = false;
    std::string error; // a usage error, empty when the line is sound
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText(const std::string& defaultUrl);

} // namespace tovelin
