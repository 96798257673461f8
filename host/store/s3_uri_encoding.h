#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin {

// Percent-encoding as the S3 signature reads it: every byte but the unreserved ones
// (letters, digits, "-._~") is "%XX" in upper case; a "/" stays as it is in a key's path.
std::string s3PercentEncode(std::string_view text, bool keepSlash);

// The query string of a request in the one spelling the signature accepts: pairs sorted by
// name, each "name=value" (the "=" even for an empty value), both percent-encoded. The
// signing library takes the query as it is given, so it must already be canonical.
std::string s3CanonicalQuery(std::vector<std::pair<std::string, std::string>> pairs);

} // namespace tovelin
