#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovelin {

// The key pair requests to the object store are signed with.
struct S3Credentials
{
    std::string accessKey;
    std::string secretKey;

    // From AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. Throws Failure when either is unset
    // or empty.
    static S3Credentials fromEnvironment();
    // From a file of "name = value" lines naming aws_access_key_id and
    // aws_secret_access_key (in either case; "[section]" lines and lines starting with "#"
    // are passed over, so a shared credentials file of one profile serves). Throws Failure
    // when the file cannot be read or lacks either value.
    static S3Credentials fromFile(const std::filesystem::path& file);
    // The key pair read from the text of such a file; throws Failure as fromFile().
    static S3Credentials fromText(std::string_view text, std::string_view origin);
};

} // namespace tovelin
