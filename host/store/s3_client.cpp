/*
 * Sends one signed HTTP request at a time to one bucket, through one reused libcurl handle. It
 * turns each answer into a result or an S3Failure. Every public operation fills a Request and
 * hands it to perform. perform resets the handle, signs and configures it, and uses the Transfer
 * callbacks to gather the status, headers, last-modified time and a bounded body into a Reply. On
 * a successful answer with a sink, the body's bytes go to the caller's sink instead. Error codes
 * and listing entries are read from the store's XML answers with s3XmlValue and s3XmlValues.
 */
#include "host/store/s3_client.h"

#include "host/store/s3_failure.h"
#include "host/store/s3_signed_request.h"
#include "host/store/s3_uri_encoding.h"
#include "host/store/s3_xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>
#include <utility>

namespace tovelin {

namespace {

// The most of an answer's body that is read into memory (XML listings and error documents);
// object bytes go to the caller's sink instead.
constexpr std::size_t kMaxAnswerBytes = std::size_t{4} * 1024 * 1024;
// Headers the host reads are few and short; a store that sends more is cut off there.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
constexpr std::string_view kMetaPrefix = "x-amz-meta-";
// A listing page holds at most this many keys (the protocol's own cap).
constexpr std::size_t kMaxListedPerPage = 1000;

// Header names are stored lowered, so lookups such as header("etag") match whatever case the store
// sent.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Trailing CR and LF are stripped as well, because libcurl hands each header line over with its
// line ending.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Parses leading decimal digits only. "" and "abc" give 0, "12x" gives 12, and a value too large
// for 64 bits also leaves 0.
std::uint64_t number(std::string_view text)
{
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "2026-12-13T04:13:24.000Z", as listings give it.
std::time_t isoTime(std::string_view text)
{
    // Fields are read at fixed positions: year at 0-3, month at 5-6, day at 8-9, hour, minute and
    // second at 11, 14 and 17. The fraction and the "Z" are ignored, and text shorter than 19
    // characters gives 0.
    if (text.size() < 19) {
        return 0;
    }
    std::tm parts{};
    parts.tm_year = static_cast<int>(number(text.substr(0, 4))) - 1900;
    parts.tm_mon = static_cast<int>(number(text.substr(5, 2))) - 1;
    parts.tm_mday = static_cast<int>(number(text.substr(8, 2)));
    parts.tm_hour = static_cast<int>(number(text.substr(11, 2)));
    parts.tm_min = static_cast<int>(number(text.substr(14, 2)));
    parts.tm_sec = static_cast<int>(number(text.substr(17, 2)));
    // timegm reads the fields as UTC, so the result does not depend on the host's time zone.
    return timegm(&parts);
}

std::vector<std::string> metadataHeaders(const S3Metadata& metadata)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : metadata) {
        // Each pair becomes one header line; {"team", "blue"} gives "x-amz-meta-team: blue".
        std::string line(kMetaPrefix);
        line += name;
        line += ": ";
        line += value;
        lines.push_back(std::move(line));
    }
    return lines;
}

// A request body sent from memory, handed to libcurl piece by piece.
struct BodySource
{
    std::string_view rest;

    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self)
    {
        auto* source = static_cast<BodySource*>(self);
        // libcurl offers room for size*count bytes. Copying no more than what remains, and
        // returning 0 once rest is empty, ends the upload at exactly the body's length.
        const std::size_t length = std::min(size * count, source->rest.size());
        std::memcpy(buffer, source->rest.data(), length);
        source->rest.remove_prefix(length);
        return length;
    }
};

} // namespace

struct S3Client::Request
{
    // perform sets options only for HEAD, PUT and POST, and a custom request for any other method
    // except GET.
    const char* method = "GET";
    std::string url;
    std::vector<std::string> headers;
    // Read only for PUT and POST; when absent, perform treats it as an empty body.
    std::optional<std::string_view> body;
    // Where a successful answer's body goes; without it, the body is kept (bounded).
    const std::function<bool(std::string_view)>* sink = nullptr;
};

struct S3Client::Reply
{
    // Stays 0 when no answer arrived at all.
    long status = 0;
    std::time_t lastModified = 0; // zero when the answer gave none
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // A linear search where the first match wins, so callers must pass lower-case names. A missing
    // header gives an empty string, which uploadPart treats as a failure.
    std::string header(std::string_view name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }
};

namespace {

// What the transfer callbacks see: the reply being filled, and why a transfer was stopped.
struct Transfer
{
    CURL* curl = nullptr;
    std::string* body = nullptr;
    std::vector<std::pair<std::string, std::string>>* headers = nullptr;
    const std::function<bool(std::string_view)>* sink = nullptr;
    // Counts the header bytes of every answer, an interim "100 Continue" included, so the cap
    // covers the whole exchange.
    std::size_t headerBytes = 0;
    // Set by either callback when a cap is exceeded. Returning 0 from the callback then makes
    // libcurl abort the transfer.
    bool tooLarge = false;
    bool sinkStopped = false;
    // The sink's exceptions are caught rather than thrown through libcurl's C code. perform
    // rethrows them after curl_easy_perform returns.
    std::exception_ptr sinkFailure;

    // Checked on every write, so bytes reach the sink only once the final status is 2xx. An error
    // answer's body is kept instead, so its XML code can be read.
    bool successful() const
    {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status >= 200 && status < 300;
    }

    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string_view bytes(data, size * count);
        if (transfer->sink != nullptr && transfer->successful()) {
            try {
                if (!(*transfer->sink)(bytes)) {
                    transfer->sinkStopped = true;
                    // Returning fewer bytes than were given makes libcurl stop with a write error.
                    // perform checks sinkStopped before the result, so this is not reported as a
                    // failure.
                    return 0;
                }
            } catch (...) {
                transfer->sinkFailure = std::current_exception();
                return 0;
            }
            return bytes.size();
        }
        // The sum is checked before appending, so the body never exceeds kMaxAnswerBytes. With 10
        // bytes of room left, a 20-byte piece is refused whole.
        if (transfer->body->size() + bytes.size() > kMaxAnswerBytes) {
            transfer->tooLarge = true;
            return 0;
        }
        transfer->body->append(bytes);
        return bytes.size();
    }

    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        transfer->headerBytes += line.size();
        if (transfer->headerBytes > kMaxHeaderBytes) {
            transfer->tooLarge = true;
            return 0;
        }
        // A status line starts the headers of another answer (after "100 Continue").
        if (line.substr(0, 5) == "HTTP/") {
            // Drops the headers of an interim answer, so only the final answer's headers remain.
            transfer->headers->clear();
            return line.size();
        }
        // Lines without a colon, such as the blank line ending the block, are skipped. "ETag:
        // \"x\"\r\n" is stored as ("etag", "\"x\"").
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            transfer->headers->emplace_back(lowered(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1))));
        }
        return line.size();
    }
};

// ("store", "a/b", 403, "AccessDenied") gives "The object store refused to store a/b: HTTP 403
// AccessDenied". An empty key or code leaves its part out.
std::string describe(const char* operation, std::string_view key, long status,
                     const std::string& code)
{
    std::string text = std::string("The object store refused to ") + operation;
    if (!key.empty()) {
        text += " " + std::string(key);
    }
    text += ": HTTP " + std::to_string(status);
    if (!code.empty()) {
        text += " " + code;
    }
    return text;
}

} // namespace

S3Client::S3Client(S3BucketAddress address, S3Credentials credentials)
    : m_address(std::move(address)), m_credentials(std::move(credentials))
{
}

S3Client::Reply S3Client::perform(const Request& request)
{
    CURL* curl = m_curl.get();
    // The handle is reused, so options from the previous request are cleared first; otherwise
    // NOBODY set for a HEAD would also apply to a following GET.
    curl_easy_reset(curl);
    Reply reply;
    Transfer transfer;
    transfer.curl = curl;
    transfer.body = &reply.body;
    transfer.headers = &reply.headers;
    transfer.sink = request.sink;
    BodySource source{request.body.value_or(std::string_view())};

    const CurlHeaders headers(s3HeaderLines(request.headers));
    const std::string signing = s3Signing(m_address);
    s3PrepareRequest(curl, request.url, signing, m_credentials, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // Asks libcurl for the answer's Last-Modified time, which CURLINFO_FILETIME_T reads back
    // below.
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);

    const std::string_view method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &BodySource::read);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        // The body's size is given up front, so libcurl sends a Content-Length for the upload.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(source.rest.size()));
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so the body must live until curl_easy_perform returns,
        // and it does. The size is given explicitly, so the data need not end in a null byte. An
        // empty body passes "".
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, source.rest.empty() ? "" : source.rest.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(source.rest.size()));
    } else if (method != "GET") {
        // DELETE takes this path.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
    }

    const CURLcode result = curl_easy_perform(curl);
    // Checked first, so the caller gets the sink's own exception rather than an S3Failure built
    // from the aborted transfer.
    if (transfer.sinkFailure) {
        std::rethrow_exception(transfer.sinkFailure);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_off_t lastModified = -1;
    curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &lastModified);
    // libcurl gives -1 when the answer had no usable time; that becomes 0.
    reply.lastModified = lastModified < 0 ? 0 : static_cast<std::time_t>(lastModified);
    // A sink that asked to stop is not a failure, even though libcurl reported a write error; the
    // status read above is still the store's.
    if (transfer.sinkStopped) {
        return reply;
    }
    // Checked before result, because an abort from a callback also leaves result different from
    // CURLE_OK.
    if (transfer.tooLarge) {
        throw S3Failure("The object store's answer to " + request.url + " is too large",
                        reply.status, {});
    }
    if (result != CURLE_OK) {
        // Status 0 and an empty code mark a transport failure rather than a refusal from the
        // store.
        throw S3Failure("The object store at " + request.url +
                            " could not be reached: " + curl_easy_strerror(result),
                        0, {});
    }
    return reply;
}

void S3Client::probeBucket()
{
    Request request;
    // A listing asking for a single key is enough to test both the bucket and the signature.
    request.url = m_address.bucketUrl(s3CanonicalQuery({{"list-type", "2"}, {"max-keys", "1"}}));
    const Reply reply = perform(request);
    if (reply.status == 200) {
        return;
    }
    const std::string code = s3XmlValue(reply.body, "Code").value_or("");
    // Only these codes get their own messages. Any other refusal falls through to the generic
    // description below.
    if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch") {
        throw S3Failure("The object store does not accept the credentials (" + code + ")",
                        reply.status, code);
    }
    if (code == "NoSuchBucket") {
        throw S3Failure("The object store has no bucket " + m_address.bucket(), reply.status, code);
    }
    throw S3Failure(describe("list the bucket", m_address.bucket(), reply.status, code),
                    reply.status, code);
}

bool S3Client::putObjectIfAbsent(std::string_view key, std::string_view bytes,
                                 const S3Metadata& metadata)
{
    Request request;
    request.method = "PUT";
    request.url = m_address.objectUrl(key);
    request.headers = metadataHeaders(metadata);
    // If-None-Match: * makes the store refuse with 412 when the key already exists. That refusal
    // is what becomes the false result below.
    request.headers.emplace_back("If-None-Match: *");
    request.headers.emplace_back("Content-Type: application/octet-stream");
    request.body = bytes;
    const Reply reply = perform(request);
    if (reply.status == 412) {
        return false;
    }
    if (reply.status != 200) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("store", key, reply.status, code), reply.status, code);
    }
    return true;
}

std::string S3Client::createMultipartUpload(std::string_view key, const S3Metadata& metadata)
{
    Request request;
    request.method = "POST";
    request.url = m_address.objectUrl(key, s3CanonicalQuery({{"uploads", ""}}));
    request.headers = metadataHeaders(metadata);
    request.headers.emplace_back("Content-Type: application/octet-stream");
    request.body = std::string_view();
    const Reply reply = perform(request);
    const std::optional<std::string> uploadId = s3XmlValue(reply.body, "UploadId");
    // Both a non-200 status and a missing or empty UploadId count as failure.
    if (reply.status != 200 || !uploadId || uploadId->empty()) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("begin a multipart upload of", key, reply.status, code),
                        reply.status, code);
    }
    return *uploadId;
}

std::string S3Client::uploadPart(std::string_view key, const std::string& uploadId, int partNumber,
                                 std::string_view bytes)
{
    Request request;
    request.method = "PUT";
    request.url = m_address.objectUrl(
        key,
        s3CanonicalQuery({{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}}));
    request.body = bytes;
    const Reply reply = perform(request);
    // The tag is returned as the store sent it, quotes included, ready for the completion
    // document.
    std::string tag = reply.header("etag");
    if (reply.status != 200 || tag.empty()) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("store a part of", key, reply.status, code), reply.status, code);
    }
    return tag;
}

void S3Client::completeMultipartUpload(std::string_view key, const std::string& uploadId,
                                       const std::vector<std::string>& partTags)
{
    std::string document = "<CompleteMultipartUpload>";
    // Part numbers come from position, tag i getting number i+1. The tags must therefore be in the
    // order of the part numbers passed to uploadPart, starting at 1.
    for (std::size_t i = 0; i < partTags.size(); ++i) {
        document += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
                    s3XmlEscape(partTags[i]) + "</ETag></Part>";
    }
    document += "</CompleteMultipartUpload>";
    Request request;
    request.method = "POST";
    request.url = m_address.objectUrl(key, s3CanonicalQuery({{"uploadId", uploadId}}));
    request.headers.emplace_back("Content-Type: application/xml");
    request.body = document;
    const Reply reply = perform(request);
    // A completion can fail after a 200 has begun: the error then comes in the body.
    const std::optional<std::string> code = s3XmlValue(reply.body, "Code");
    // Any Code element counts as a failure, even under status 200.
    if (reply.status != 200 || code) {
        throw S3Failure(
            describe("complete the multipart upload of", key, reply.status, code.value_or("")),
            reply.status, code.value_or(""));
    }
}

void S3Client::abortMultipartUpload(std::string_view key, const std::string& uploadId)
{
    Request request;
    request.method = "DELETE";
    request.url = m_address.objectUrl(key, s3CanonicalQuery({{"uploadId", uploadId}}));
    const Reply reply = perform(request);
    // A 404 counts as success, so aborting an upload that is already gone is no error.
    if (reply.status != 204 && reply.status != 200 && reply.status != 404) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("abort the multipart upload of", key, reply.status, code),
                        reply.status, code);
    }
}

std::optional<S3ObjectHead> S3Client::headObject(std::string_view key)
{
    Request request;
    request.method = "HEAD";
    request.url = m_address.objectUrl(key);
    const Reply reply = perform(request);
    if (reply.status == 404) {
        return std::nullopt;
    }
    if (reply.status != 200) {
        throw S3Failure(describe("describe", key, reply.status, {}), reply.status, {});
    }
    S3ObjectHead head;
    // A missing Content-Length gives size 0.
    head.size = number(reply.header("content-length"));
    head.lastModified = reply.lastModified;
    for (const auto& [name, value] : reply.headers) {
        // The prefix is stripped from names that are already lower case: "x-amz-meta-team" is
        // stored as "team".
        if (name.substr(0, kMetaPrefix.size()) == kMetaPrefix) {
            head.metadata.emplace_back(name.substr(kMetaPrefix.size()), value);
        }
    }
    return head;
}

bool S3Client::getObject(std::string_view key, std::optional<S3ByteRange> range,
                         const std::function<bool(std::string_view)>& sink)
{
    Request request;
    request.url = m_address.objectUrl(key);
    if (range) {
        // Both bounds are inclusive: first 0 and last 99 give "bytes=0-99", which is 100 bytes.
        request.headers.push_back("Range: bytes=" + std::to_string(range->first) + "-" +
                                  std::to_string(range->last));
    }
    request.sink = &sink;
    const Reply reply = perform(request);
    if (reply.status == 404) {
        return false;
    }
    // A ranged read expects 206 and a whole read expects 200. A sink that stopped early still
    // leaves one of these statuses, so it returns true.
    if (reply.status != (range ? 206 : 200)) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("read", key, reply.status, code), reply.status, code);
    }
    return true;
}

void S3Client::listObjects(std::string_view prefix,
                           const std::function<void(const S3ListedObject&)>& visit)
{
    // An empty token means the first page. The loop stops when a page yields no token.
    std::string continuation;
    do {
        std::vector<std::pair<std::string, std::string>> query = {{"list-type", "2"},
                                                                  {"prefix", std::string(prefix)}};
        if (!continuation.empty()) {
            query.emplace_back("continuation-token", continuation);
        }
        Request request;
        request.url = m_address.bucketUrl(s3CanonicalQuery(std::move(query)));
        const Reply reply = perform(request);
        if (reply.status != 200) {
            const std::string code = s3XmlValue(reply.body, "Code").value_or("");
            throw S3Failure(describe("list", prefix, reply.status, code), reply.status, code);
        }
        // At most kMaxListedPerPage entries are read per page. A missing Key or Size gives "" or
        // 0, and a missing or short LastModified gives 0.
        for (const std::string& entry : s3XmlValues(reply.body, "Contents", kMaxListedPerPage)) {
            S3ListedObject object;
            object.key = s3XmlValue(entry, "Key").value_or("");
            object.size = number(s3XmlValue(entry, "Size").value_or(""));
            object.lastModified = isoTime(s3XmlValue(entry, "LastModified").value_or(""));
            visit(object);
        }
        // A next page is asked for only when IsTruncated is exactly "true" and a token came with
        // it. A truncated page without a token ends the walk.
        const bool truncated = s3XmlValue(reply.body, "IsTruncated").value_or("") == "true";
        continuation =
            truncated ? s3XmlValue(reply.body, "NextContinuationToken").value_or("") : "";
    } while (!continuation.empty());
}

std::vector<std::string> S3Client::listMultipartUploads(std::string_view prefix)
{
    Request request;
    request.url =
        m_address.bucketUrl(s3CanonicalQuery({{"uploads", ""}, {"prefix", std::string(prefix)}}));
    const Reply reply = perform(request);
    if (reply.status != 200) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("list the multipart uploads of", prefix, reply.status, code),
                        reply.status, code);
    }
    std::vector<std::string> keys;
    // Only this single page is read; no continuation is followed.
    for (const std::string& upload : s3XmlValues(reply.body, "Upload", kMaxListedPerPage)) {
        keys.push_back(s3XmlValue(upload, "Key").value_or(""));
    }
    return keys;
}

void S3Client::deleteObject(std::string_view key)
{
    Request request;
    request.method = "DELETE";
    request.url = m_address.objectUrl(key);
    const Reply reply = perform(request);
    // As with aborts, 404 counts as success, so deleting twice is no error.
    if (reply.status != 204 && reply.status != 200 && reply.status != 404) {
        const std::string code = s3XmlValue(reply.body, "Code").value_or("");
        throw S3Failure(describe("delete", key, reply.status, code), reply.status, code);
    }
}

} // namespace tovelin
