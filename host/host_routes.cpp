/*
 * Decides from a request head alone what the host does with the request. routeRequest checks the
 * target's path and method, hands a POST to the upload path to routeUpload, and serves GET and
 * HEAD from the landing page, a stored upload or a 404. routeUpload vets the declared length,
 * encoding and form-data boundary and returns an Upload route, leaving the body for the session to
 * read. serveUpload looks an identifier up in the store, answers the Range header, and returns a
 * slice of the stored content to stream rather than its bytes. Every other outcome is a finished
 * Reply route.
 */
#include "host/host_routes.h"

#include "base/digits.h"
#include "host/byte_ranges.h"
#include "host/content_disposition.h"
#include "host/landing_page.h"
#include "host/part_head.h"
#include "host/store/upload_store.h"
#include "host/upload_limits.h"

#include <optional>
#include <string>

namespace tovelin {
namespace {

// Identifiers are 16 characters; a longer path names nothing and is not worth matching.
constexpr std::size_t kMaxPathBytes = 256;

// Both spellings count, so a POST to either is an upload and the 405's Allow header names POST for
// either.
bool isUploadPath(const std::string& path)
{
    return path == "/upload/" || path == "/upload";
}

// "/<id>" or "/upload/<id>": the id, which the store checks before it touches a file.
std::optional<std::string> downloadId(const std::string& path)
{
    std::string_view rest(path);
    rest.remove_prefix(1);
    // "/abc" and "/upload/abc" both give "abc"; "/upload/" leaves an empty rest and "/a/b" a
    // slash, so both give no id.
    if (rest.starts_with("upload/")) {
        rest.remove_prefix(std::string_view("upload/").size());
    }
    if (rest.empty() || rest.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest);
}

// Wraps a finished reply in a route of the default Reply kind.
Route replyWith(HostReply reply)
{
    Route route;
    route.reply = std::move(reply);
    return route;
}

// The checks run in this order, so a request that fails several hears about the first: 411, 400,
// 413, 415, then 400 for the form data.
Route routeUpload(const RequestHead& head)
{
    // The length must be known up front, or the size limit could only be checked by reading.
    if (head.count("Transfer-Encoding") > 0 || head.count("Content-Length") == 0) {
        return replyWith(textReply(411, "An upload needs a Content-Length"));
    }
    const std::optional<std::uint64_t> length =
        parseDigits<std::uint64_t>(head.value("Content-Length"));
    if (!length) {
        return replyWith(textReply(400, "Malformed Content-Length"));
    }
    // The cap is applied to the declared length, before a single body byte is read.
    if (*length > kMaxUploadBody) {
        return replyWith(textReply(413, "An upload may not exceed 51200 KB"));
    }
    // A compressed body could unpack to far more than its declared length.
    if (head.count("Content-Encoding") > 0) {
        return replyWith(textReply(415, "Compressed uploads are not accepted"));
    }
    const std::optional<std::string> boundary = formDataBoundary(head.value("Content-Type"));
    if (!boundary) {
        return replyWith(
            textReply(400, "An upload is a multipart/form-data body with a \"file\" part"));
    }
    Route route;
    route.kind = Route::Kind::Upload;
    route.bodyLength = *length;
    route.boundary = *boundary;
    // The whole value is lowercased, so "100-Continue" matches too; the session then sends "100
    // Continue" before reading the body.
    std::string expect = head.value("Expect");
    for (char& c : expect) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    route.expectContinue = expect == "100-continue";
    return route;
}

// Store lookup first, then the range, then the headers shared by the 200 and 206 replies.
HostReply serveUpload(const UploadStore& store, const std::string& id, const std::string& range)
{
    const std::optional<StoredUpload> upload = store.find(id);
    if (!upload) {
        return textReply(404, "No file with this link");
    }
    const RangeAnswer answer = answerRange(range, upload->size);
    if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
        HostReply reply = textReply(416, "The requested range is outside the file");
        reply.fields.emplace_back("Accept-Ranges", "bytes");
        // The 416 names the full size, so the client can ask again within it.
        reply.fields.emplace_back("Content-Range", "bytes */" + std::to_string(upload->size));
        return reply;
    }
    HostReply reply;
    reply.fields.emplace_back("Accept-Ranges", "bytes");
    reply.fields.emplace_back("Content-Disposition", attachmentDisposition(upload->name));
    // The attachment disposition, nosniff and octet-stream together keep a browser from rendering
    // the upload as a page.
    reply.fields.emplace_back("X-Content-Type-Options", "nosniff");
    reply.fields.emplace_back("Content-Type", "application/octet-stream");
    std::uint64_t first = 0;
    // Without a Part answer the whole upload is sent with the default status 200.
    std::uint64_t length = upload->size;
    if (answer.kind == RangeAnswer::Kind::Part) {
        first = answer.first;
        // A Part answer of first 0 and last 99 on a 1000-byte upload gives length 100 and
        // Content-Range "bytes 0-99/1000".
        length = answer.last - answer.first + 1;
        reply.status = 206;
        reply.fields.emplace_back("Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                                       std::to_string(answer.last) + "/" +
                                                       std::to_string(upload->size));
    }
    // The reply shares the stored content; the session reads the slice block by block when it
    // sends the body.
    reply.upload = UploadSlice{upload->content, first, length};
    return reply;
}

} // namespace

// A malformed target is refused before anything else, and an overlong path is answered 404 before
// any method check.
Route routeRequest(const RequestHead& head, const UploadStore& store)
{
    const std::optional<std::string> path = requestPath(head.target);
    if (!path) {
        return replyWith(textReply(400, "Malformed request target"));
    }
    if (path->size() > kMaxPathBytes) {
        return replyWith(textReply(404, "No file with this link"));
    }
    const std::string& method = head.method;
    // Uploads are matched first, so the 405 branch below only ever sees the other POSTs.
    if (method == "POST" && isUploadPath(*path)) {
        return routeUpload(head);
    }
    if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
        Route route =
            replyWith(textReply(405, "Method not allowed here; uploads go to POST /upload/"));
        // An upload path allows POST; every other path allows only GET and HEAD.
        route.reply.fields.emplace_back("Allow", isUploadPath(*path) ? "POST" : "GET, HEAD");
        return route;
    }
    // Any other method, OPTIONS among them, gets 501.
    if (method != "GET" && method != "HEAD") {
        return replyWith(textReply(501, "Method not implemented"));
    }
    Route route;
    if (*path == "/") {
        const std::string_view page = landingPage();
        route.reply.fields.emplace_back("Content-Type", "text/html; charset=utf-8");
        route.reply.text.assign(page.data(), page.size());
    } else if (const std::optional<std::string> id = downloadId(*path)) {
        route.reply = serveUpload(store, *id, head.value("Range"));
    } else {
        route.reply = textReply(404, "No file with this link");
    }
    // Set for every GET or HEAD reply, a 404 included; the reply keeps its body so Content-Length
    // still gives the body's length.
    route.headOnly = method == "HEAD";
    return route;
}

} // namespace tovelin
