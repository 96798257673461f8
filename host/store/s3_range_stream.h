#pragma once

#include "host/store/byte_stream.h"
#include "host/store/curl_easy.h"
#include "host/store/s3_bucket_address.h"
#include "host/store/s3_credentials.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tovelin {

// A byte range of one object, read in order through a single ranged GET that is pulled as
// the reader asks: libcurl's transfer is paused while the bytes already received wait to be
// read, so no more than one small block is ever held.
class S3RangeStream final : public ByteStream
{
public:
    // The GET starts with the first read. `length` is at least 1.
    S3RangeStream(const S3BucketAddress& address, S3Credentials credentials, const std::string& key,
                  std::uint64_t first, std::uint64_t length);
    ~S3RangeStream() override;

    // Throws Failure when the store refuses, goes away, or ends the range early.
    std::size_t read(char* into, std::size_t room) override;

private:
    static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self);
    void start();
    // Runs the transfer until bytes wait to be read or it has ended.
    void pump();
    void finish(CURLcode result);

    std::string m_url;
    std::string m_signing;
    S3Credentials m_credentials;
    std::string m_range;
    std::uint64_t m_length;
    CurlEasy m_curl;
    std::unique_ptr<CurlHeaders> m_headers;
    CURLM* m_multi = nullptr;
    std::string m_waiting;       // received, not yet read
    std::size_t m_waitingAt = 0; // how much of it was read
    std::string m_refusal;       // the body of an answer that is not the range (bounded)
    std::uint64_t m_delivered = 0;
    bool m_paused = false;
    bool m_done = false;
};

} // namespace tovelin
