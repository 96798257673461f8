/*
 * Builds the shared setup of every request to the object store: one extra header line, the libcurl
 * options for URL, SigV4 signing, credentials and timeouts, and the signing string derived from
 * the bucket's region.
 */
#include "host/store/s3_signed_request.h"

#include <utility>

namespace tovelin {

std::vector<std::string> s3HeaderLines(std::vector<std::string> extra)
{
    extra.emplace_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    return extra;
}

void s3PrepareRequest(CURL* curl, const std::string& url, const std::string& signing,
                      const S3Credentials& credentials, curl_slist* headers)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals, which a program with many threads needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Restricts the transfer to http and https, whatever scheme the URL names.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.accessKey.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.secretKey.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Every wait is bounded: connecting, and a transfer that stalls for a minute.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
}

std::string s3Signing(const S3BucketAddress& address)
{
    // A region of "us-east-1" gives "aws:amz:us-east-1:s3".
    return "aws:amz:" + address.region() + ":s3";
}

} // namespace tovelin
