#pragma once

#include "upload/body/form_data_body.h"
#include "upload/http/exchange_limits.h"
#include "upload/http_client.h"

#include <chrono>
#include <string>

namespace tovelin::test {

// What the exchange tests share: the host's usual answer to an upload, limits that let a
// test see them act, and how soon a cancel must have ended a post.

inline constexpr char kRedirect[] =
    "HTTP/1.1 302 Found\r\nLocation: /upload/abc\r\nContent-Length: 0\r\n\r\n";

// Generous: a cancel must end the post within 100 ms; sanitizer builds run slower.
inline constexpr std::chrono::milliseconds kCancelBound{1000};

inline ExchangeLimits fastLimits(std::chrono::milliseconds connectTimeout = std::chrono::seconds(3))
{
    ExchangeLimits limits;
    limits.connectTimeout = connectTimeout;
    limits.errorBodyWait = std::chrono::milliseconds(300);
    return limits;
}

// One upload of the file at `path` to `url` with the default limits, nothing observing it.
inline PostResult postTo(const std::string& url, const std::string& path)
{
    HttpClient client(*Endpoint::parse(url));
    FormDataBody body(std::chrono::system_clock::now());
    body.addFilePart("file", path, "application/octet-stream");
    const Cancellation cancel;
    return client.post(body, nullptr, cancel);
}

} // namespace tovelin::test
