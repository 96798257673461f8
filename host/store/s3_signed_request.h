#pragma once

#include "host/store/s3_bucket_address.h"
#include "host/store/s3_credentials.h"

#include <curl/curl.h>
#include <string>
#include <vector>

namespace tovelin {

// The header lines every request to the store carries besides `extra`: the payload goes
// unsigned so that it can stream; the signature still covers the method, the address, the
// headers and the time.
std::vector<std::string> s3HeaderLines(std::vector<std::string> extra);

// Sets up a transfer handle for one request to `url`, signed by libcurl for the address's
// region with the key pair, with the header list given (which must outlive the transfer, as
// must `signing`) and every wait bounded.
void s3PrepareRequest(CURL* curl, const std::string& url, const std::string& signing,
                      const S3Credentials& credentials, curl_slist* headers);

// "aws:amz:REGION:s3", the value libcurl signs with.
std::string s3Signing(const S3BucketAddress& address);

} // namespace tovelin
