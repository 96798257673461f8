/*
 * Turns the program's arguments into a CommandLine in one pass, then runs the checks that need the
 * whole line; usageText gives the help text for the same options. Parsing stops at the first
 * unknown option or missing value, with error set and later arguments unread. When help is set,
 * the URL and file checks are skipped.
 */
#include "cli/command_line.h"

#include "upload/http/endpoint.h"

namespace tovelin {

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Anything after "--", a lone "-" and an empty argument all count as files, so "-- -x"
        // gives the file "-x".
        if (optionsEnded || argument.empty() || argument.front() != '-' || argument == "-") {
            line.files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--url") {
            // A --url at the very end has no value to take, so this is an error rather than a read
            // past the end.
            if (i + 1 == arguments.size()) {
                line.error = "option --url needs a URL";
                return line;
            }
            line.url = arguments[++i];
        } else if (argument.starts_with("--url=")) {
            line.url = argument.substr(6);
        } else if (argument == "--cacert") {
            if (i + 1 == arguments.size()) {
                line.error = "option --cacert needs a file";
                return line;
            }
            line.caFile = arguments[++i];
        } else if (argument.starts_with("--cacert=")) {
            // "--cacert=" is nine characters; the file itself is not opened here.
            line.caFile = argument.substr(9);
        } else {
            line.error = "unknown option " + argument;
            return line;
        }
    }
    // With help asked for, missing files or a bad URL are not errors, so "tovelin-upload -h" alone
    // succeeds.
    if (line.help) {
        return line;
    }
    // The URL is checked before the file list, so when both are wrong only the URL error is
    // reported.
    if (line.url && !Endpoint::parse(*line.url)) {
        line.error = "not an http or https URL with a host: " + *line.url;
    } else if (line.files.empty()) {
        line.error = "no file given";
    }
    return line;
}

std::string usageText(const std::string& defaultUrl)
{
    return "Usage: tovelin-upload [--url URL] [--cacert FILE] FILE...\n"
           "Uploads each FILE in turn and prints its download link, one line per file.\n"
           "\n"
           "  --url URL       the upload address, http:// or https:// (default " +
           defaultUrl +
           ");\n"
           "                  without it, TOVELIN_UPLOAD_URL, else url= in tovelin/tovelin.conf\n"
           "                  under $XDG_CONFIG_HOME or $XDG_CONFIG_DIRS (not on Windows)\n"
           "  --cacert FILE   also trust the CA certificates in FILE (PEM) for https;\n"
           "                  the system's trust store (or SSL_CERT_FILE) is always used\n"
           "  -h, --help      show this text\n"
           "\n"
           "Failures go to standard error. Exit status: 0 every file got a link; otherwise\n"
           "that of the first file without one: 1 the upload failed, 2 the file was refused\n"
           "before sending (size or open failure), 3 the host took it without a link.\n"
           "64 for a usage error, 78 for a bad setting, 130 when interrupted.\n";
}

} // namespace tovelin
