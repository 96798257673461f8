#include "host/host_routes.h"

#include "host/byte_ranges.h"
#include "host/content_disposition.h"
#include "host/form_data_reader.h"
#include "host/landing_page.h"
#include "host/upload_file_name.h"
#include "host/upload_limits.h"
#include "host/upload_store.h"
#include "upload/failure.h"
#include "upload/file_handle.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <httplib.h>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovelin {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
// Identifiers are 16 characters; a longer path names nothing and is not worth matching.
constexpr std::size_t kMaxPathBytes = 256;
// Where prepareHostRequest() keeps a form-data Content-Type out of the library's sight.
constexpr const char* kFormType = "Tovelin-Form-Data-Type";

void reply(Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A request path is decoded and may hold line breaks; the log gets one line per request.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return out;
}

bool isUploadPath(const std::string& path)
{
    return path == "/upload/" || path == "/upload";
}

std::optional<std::uint64_t> declaredLength(const Request& req)
{
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// Runs after the request head has arrived and before the library reads any body byte,
// so an oversized or unwanted body is refused without being received.
HandlerResponse screenBody(const Request& req, Response& res)
{
    // Two different lengths leave the body's end open to interpretation: a classic way to
    // smuggle a request past a proxy.
    std::set<std::string> lengths;
    for (std::size_t i = 0; i < req.get_header_value_count("Content-Length"); ++i) {
        lengths.insert(req.get_header_value("Content-Length", i));
    }
    if (lengths.size() > 1) {
        reply(res, 400, "Conflicting Content-Length headers");
        return HandlerResponse::Handled;
    }
    if (req.path.size() > kMaxPathBytes) {
        reply(res, 404, "No file with this link");
        return HandlerResponse::Handled;
    }
    const std::string& method = req.method;
    if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") {
        return HandlerResponse::Unhandled;
    }
    if (method != "POST" || !isUploadPath(req.path)) {
        res.set_header("Allow", isUploadPath(req.path) ? "POST" : "GET, HEAD");
        reply(res, 405, "Method not allowed here; uploads go to POST /upload/");
        return HandlerResponse::Handled;
    }
    // The length must be known up front, or the size limit could only be checked by reading.
    if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
        reply(res, 411, "An upload needs a Content-Length");
        return HandlerResponse::Handled;
    }
    const std::optional<std::uint64_t> length = declaredLength(req);
    if (!length) {
        reply(res, 400, "Malformed Content-Length");
        return HandlerResponse::Handled;
    }
    if (*length > kMaxUploadBody) {
        reply(res, 413, "An upload may not exceed 51200 KB");
        return HandlerResponse::Handled;
    }
    // A compressed body could unpack to far more than its declared length.
    if (req.has_header("Content-Encoding")) {
        reply(res, 415, "Compressed uploads are not accepted");
        return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
}

void receiveUpload(UploadStore& store, const Request& req, Response& res,
                   const httplib::ContentReader& readContent)
{
    const std::optional<std::string> boundary = formDataBoundary(req.get_header_value(kFormType));
    if (!boundary) {
        reply(res, 400, "An upload is a multipart/form-data body with a \"file\" part");
        return;
    }
    PendingUpload pending = store.begin();
    bool inFilePart = false;
    bool sawFilePart = false;
    bool storageFailed = false;
    std::string sentName;
    FormDataReader form(
        *boundary,
        [&](const PartHead& head) {
            // The first "file" part is the upload; any other part is read past and dropped.
            inFilePart = !sawFilePart && head.name == "file";
            if (inFilePart) {
                sawFilePart = true;
                sentName = head.filename.value_or("");
            }
            return true;
        },
        [&](const char* data, std::size_t length) {
            if (!inFilePart) {
                return true;
            }
            if (!pending.write(data, length)) {
                storageFailed = true;
                return false;
            }
            return true;
        });
    const bool received = readContent([&form](const char* data, std::size_t length) {
        return form.feed(std::string_view(data, length));
    });
    if (storageFailed) {
        reply(res, 500, "The host could not store the upload");
        return;
    }
    if (!received || !form.complete()) {
        // Cut short or malformed; the pending file goes with `pending`.
        reply(res, 400, "The multipart/form-data body is incomplete or malformed");
        return;
    }
    if (!sawFilePart) {
        reply(res, 400, "The body has no part named \"file\"");
        return;
    }
    const std::string id = store.commit(pending, cleanUploadFileName(sentName));
    res.status = 302;
    res.set_header("Location", "/upload/" + id);
}

void serveUpload(const UploadStore& store, const std::string& id, const std::string& range,
                 Response& res)
{
    const std::optional<StoredUpload> upload = store.find(id);
    if (!upload) {
        reply(res, 404, "No file with this link");
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    const RangeAnswer answer = answerRange(range, upload->size);
    if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(upload->size));
        reply(res, 416, "The requested range is outside the file");
        return;
    }
    res.set_header("Content-Disposition", attachmentDisposition(upload->name));
    res.set_header("X-Content-Type-Options", "nosniff");
    std::uint64_t first = 0;
    std::uint64_t length = upload->size;
    res.status = 200;
    if (answer.kind == RangeAnswer::Kind::Part) {
        first = answer.first;
        length = answer.last - answer.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                            std::to_string(answer.last) + "/" +
                                            std::to_string(upload->size));
    }
    if (length == 0) {
        // The library frames an empty provider without a length; a plain empty body has one.
        res.set_content("", "application/octet-stream");
        return;
    }
    auto file = std::make_shared<FileHandle>(::open(upload->file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file->valid()) {
        throw Failure("cannot open the stored bytes of upload " + id);
    }
    auto buffer = std::make_shared<std::vector<char>>(kReadBlock);
    const std::uint64_t start = upload->offset + first;
    // Streamed from the file block by block, never loaded whole.
    res.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [file, buffer, start](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
            const std::size_t want = std::min(wanted, buffer->size());
            const ssize_t got =
                ::pread(file->get(), buffer->data(), want, static_cast<off_t>(start + offset));
            // A file cut since its size was read ends the connection rather than the body.
            return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
        });
}

std::optional<std::string> downloadId(const std::string& path)
{
    static const std::regex pattern("/(?:upload/)?([^/]+)");
    std::smatch match;
    if (path.size() > kMaxPathBytes || !std::regex_match(path, match, pattern)) {
        return std::nullopt;
    }
    return match[1].str();
}

} // namespace

void installHostRoutes(httplib::Server& server, UploadStore& store)
{
    // A backstop for any body the screening lets through to the library's own reader.
    server.set_payload_max_length(kMaxUploadBody);
    server.set_pre_routing_handler(screenBody);
    // A client that asks before sending (curl does for large bodies) hears the refusal
    // instead of "100 Continue".
    server.set_expect_100_continue_handler([](const Request& req, Response& res) {
        return screenBody(req, res) == HandlerResponse::Handled ? res.status : 100;
    });

    server.Post("/upload/?", [&store](const Request& req, Response& res,
                                      const httplib::ContentReader& readContent) {
        receiveUpload(store, req, res, readContent);
    });
    server.Get("/", [](const Request&, Response& res) {
        const std::string_view page = landingPage();
        res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
    });
    server.Get("/(?:upload/)?([^/]+)", [&store](const Request& req, Response& res) {
        serveUpload(store, req.matches[1].str(), req.get_header_value("Range"), res);
    });

    server.set_exception_handler(
        [](const Request& req, Response& res, const std::exception_ptr& error) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "tovelin-host: %s %s: %s\n", printable(req.method).c_str(),
                         printable(req.path).c_str(), what.c_str());
            reply(res, 500, "The host failed to handle this request");
        });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([&store](const Request& req, Response& res) {
            // The library refuses a Range header it cannot read with 416 before any route sees
            // the request; such a header is to be ignored, and the whole file served.
            const std::optional<std::string> id = downloadId(req.path);
            if (res.status == 416 && res.body.empty() &&
                (req.method == "GET" || req.method == "HEAD") && id) {
                serveUpload(store, *id, "", res);
                return HandlerResponse::Handled;
            }
            if (res.body.empty()) {
                reply(res, res.status, "HTTP error " + std::to_string(res.status));
            }
            return HandlerResponse::Handled;
        }));
    server.set_logger([](const Request& req, const Response& res) {
        std::fprintf(stderr, "tovelin-host: %s %s %s -> %d\n", req.remote_addr.c_str(),
                     printable(req.method).c_str(), printable(req.path).c_str(), res.status);
    });
}

void prepareHostRequest(Request& req)
{
    req.ranges.clear();
    req.headers.erase(kFormType);
    if (req.method == "POST") {
        // Seen as form-data, the body would go through the library's own part parser, which
        // refuses parameters out of order and ignores filename*; FormDataReader reads it.
        const auto type = req.headers.find("Content-Type");
        if (type != req.headers.end()) {
            const std::string value = type->second;
            req.headers.erase("Content-Type");
            req.headers.emplace(kFormType, value);
        }
    }
}

} // namespace tovelin
