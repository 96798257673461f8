/*
 * Loads an access key and a secret key, either from two environment variables or from a file of
 * "name = value" lines. A Failure saying what to set is thrown when either key is missing.
 * fromFile reads a bounded number of bytes and hands the text to fromText, which does the parsing
 * and the final check.
 */
#include "host/store/s3_credentials.h"

#include "base/failure.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tovelin {

namespace {

// A credentials file is a few lines; anything larger is not one.
constexpr std::streamsize kMaxFileBytes = std::streamsize{64} * 1024;

std::string_view trimmed(std::string_view text)
{
    // isspace also removes CR, so files with CRLF line endings parse the same.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first, then each character case-folded, so "AWS_ACCESS_KEY_ID" matches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string variable(const char* name)
{
    // An unset variable gives an empty string, which fromEnvironment treats the same as a variable
    // set to nothing.
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

S3Credentials S3Credentials::fromEnvironment()
{
    S3Credentials credentials{variable("AWS_ACCESS_KEY_ID"), variable("AWS_SECRET_ACCESS_KEY")};
    if (credentials.accessKey.empty() || credentials.secretKey.empty()) {
        throw Failure("The object store needs credentials: set AWS_ACCESS_KEY_ID and "
                      "AWS_SECRET_ACCESS_KEY, or name a file with --s3-credentials");
    }
    return credentials;
}

S3Credentials S3Credentials::fromFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // One byte more than the cap is asked for. A file of exactly 64 KiB reads whole, while a
    // larger one yields 64 KiB plus one byte and is refused below.
    std::string text(static_cast<std::size_t>(kMaxFileBytes) + 1, '\0');
    in.read(text.data(), kMaxFileBytes + 1);
    // Reaching end of file sets eofbit and failbit but not badbit, so a short file passes. A file
    // that failed to open does not.
    if (in.bad() || !in.is_open()) {
        throw Failure("Cannot read the credentials file " + file.string());
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > static_cast<std::size_t>(kMaxFileBytes)) {
        throw Failure("The credentials file " + file.string() + " is too large");
    }
    return fromText(text, file.string());
}

S3Credentials S3Credentials::fromText(std::string_view text, std::string_view origin)
{
    S3Credentials credentials;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A final line without a newline is still read; text then becomes empty and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        // Comments, section headers such as "[default]" and lines without "=" are skipped. Keys
        // from every section are read, and a later line overwrites an earlier one, so with two
        // sections the last one's values win.
        if (line.empty() || line.front() == '#' || line.front() == '[' ||
            equals == std::string_view::npos) {
            continue;
        }
        // The line is split at the first "=", so a value may itself contain "=".
        const std::string_view name = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (sameNameIgnoringCase(name, "aws_access_key_id")) {
            credentials.accessKey = value;
        } else if (sameNameIgnoringCase(name, "aws_secret_access_key")) {
            credentials.secretKey = value;
        }
    }
    if (credentials.accessKey.empty() || credentials.secretKey.empty()) {
        throw Failure("The credentials file " + std::string(origin) +
                      " must set aws_access_key_id and aws_secret_access_key");
    }
    return credentials;
}

} // namespace tovelin
