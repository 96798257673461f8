/*
 * Reads one byte range of an object through a single ranged GET, which a libcurl multi handle
 * drives on the reader's own thread. read() starts the transfer on first use. It then calls
 * pump(), which runs the transfer until receive() has stored one block or finish() has judged how
 * the transfer ended. receive() holds at most one block in m_waiting and pauses libcurl while any
 * of it is unread.
 */
#include "host/store/s3_range_stream.h"

#include "base/failure.h"
#include "host/store/s3_signed_request.h"
#include "host/store/s3_xml.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tovelin {

namespace {

// A refusal's XML is a few hundred bytes; more is not read.
constexpr std::size_t kMaxRefusalBytes = std::size_t{16} * 1024;
// What one wait for the store may last before the transfer's own stall bound is checked
// again.
constexpr int kPollMilliseconds = 1000;

} // namespace

S3RangeStream::S3RangeStream(const S3BucketAddress& address, S3Credentials credentials,
                             const std::string& key, std::uint64_t first, std::uint64_t length)
    : m_url(address.objectUrl(key)), m_signing(s3Signing(address)),
      m_credentials(std::move(credentials)),
      m_range("Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1)),
      m_length(length)
{
}

S3RangeStream::~S3RangeStream()
{
    // The multi handle exists only once read() has been called; the easy handle itself is released
    // afterwards by m_curl.
    if (m_multi != nullptr) {
        curl_multi_remove_handle(m_multi, m_curl.get());
        curl_multi_cleanup(m_multi);
    }
}

void S3RangeStream::start()
{
    m_multi = curl_multi_init();
    if (m_multi == nullptr) {
        throw std::bad_alloc();
    }
    // Kept in a member because libcurl reads the header list for the whole transfer.
    m_headers = std::make_unique<CurlHeaders>(s3HeaderLines({m_range}));
    CURL* curl = m_curl.get();
    s3PrepareRequest(curl, m_url, m_signing, m_credentials, m_headers->get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &S3RangeStream::receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(m_multi, curl);
}

std::size_t S3RangeStream::receive(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* stream = static_cast<S3RangeStream*>(self);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(stream->m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Any answer but 206 is kept as a refusal body for finish(); handing back less than was
    // offered makes libcurl abort the transfer once 16 KiB are held.
    if (status != 206) {
        const std::size_t kept = std::min(length, kMaxRefusalBytes - stream->m_refusal.size());
        stream->m_refusal.append(data, kept);
        return kept == length ? length : 0;
    }
    // One block at a time: the next waits in libcurl until this one is read.
    if (stream->m_waitingAt < stream->m_waiting.size()) {
        // libcurl offers the same block again after resuming, so nothing is lost; m_paused tells
        // pump() to resume once read() has drained m_waiting.
        stream->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    stream->m_waiting.assign(data, length);
    stream->m_waitingAt = 0;
    // Counted so that finish() can compare it with m_length.
    stream->m_delivered += length;
    return length;
}

void S3RangeStream::pump()
{
    // Stops as soon as unread bytes wait, which keeps at most one block buffered.
    while (!m_done && m_waitingAt == m_waiting.size()) {
        if (m_paused) {
            m_paused = false;
            curl_easy_pause(m_curl.get(), CURLPAUSE_CONT);
            // Resuming may hand over the held block at once, so the loop condition is checked
            // again before performing.
            continue;
        }
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finish(message->data.result);
            }
        }
        if (!m_done && m_waitingAt == m_waiting.size()) {
            // Waits at most a second; the stall bound set in s3PrepareRequest still ends a
            // transfer that hangs.
            curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
    }
}

void S3RangeStream::finish(CURLcode result)
{
    m_done = true;
    long status = 0;
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // The order tells apart a range cut off midway, a store never reached (no status), a refusal,
    // and an answer that ended short; a refusal that receive() cut off lands in the third case.
    if (result != CURLE_OK && status == 206) {
        throw Failure("The object store broke off reading " + m_url + ": " +
                      curl_easy_strerror(result));
    }
    if (result != CURLE_OK && status == 0) {
        throw Failure("The object store at " + m_url +
                      " could not be reached: " + curl_easy_strerror(result));
    }
    if (status != 206) {
        // The store's Code from the refusal XML, such as "NoSuchKey", or nothing when the body has
        // none.
        throw Failure("The object store refused to read " + m_url + ": HTTP " +
                      std::to_string(status) + " " + s3XmlValue(m_refusal, "Code").value_or(""));
    }
    if (m_delivered != m_length) {
        throw Failure("The object store gave " + std::to_string(m_delivered) + " of the " +
                      std::to_string(m_length) + " bytes asked of " + m_url);
    }
}

std::size_t S3RangeStream::read(char* into, std::size_t room)
{
    if (m_multi == nullptr) {
        start();
    }
    pump();
    // This is 0 only when the transfer has ended with everything read, or when room is 0.
    const std::size_t taken = std::min(room, m_waiting.size() - m_waitingAt);
    if (taken > 0) {
        std::memcpy(into, m_waiting.data() + m_waitingAt, taken);
    }
    m_waitingAt += taken;
    return taken;
}

} // namespace tovelin
