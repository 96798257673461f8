#pragma once

#include <filesystem>
#include <string>

namespace tovelin {

// How the host reaches its object store, as the command line gives it.
struct S3StoreSettings
{
    std::string location;                  // "s3://BUCKET/PREFIX"
    std::string endpoint;                  // "http://HOST:PORT" or "https://HOST"
    std::string region = "us-east-1";      // the region requests are signed for
    std::filesystem::path credentialsFile; // empty: AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY
    bool virtualHost = false;              // the bucket in the host name, not the path
};

} // namespace tovelin
