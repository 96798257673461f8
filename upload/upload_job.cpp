/*
 * Opens the file once, in the constructor, then checks its size and builds the form body from that
 * same open. An open failure or a refused size is stored as the settled outcome. run() then
 * returns that outcome without posting.
 */
#include "upload/upload_job.h"

#include "base/failure.h"
#include "upload/body/input_file.h"
#include "upload/body/size_check.h"
#include "upload/http_client.h"

#include <utility>

namespace tovelin {

namespace {

constexpr char kFieldName[] = "file";
constexpr char kContentType[] = "application/octet-stream";

} // namespace

UploadJob::UploadJob(const std::string& path, std::chrono::system_clock::time_point created)
    : m_body(created)
{
    std::optional<InputFile> file;
    try {
        // A Failure from the open becomes OpenFailed with its message, and byteSize stays -1.
        file.emplace(openInputFile(path));
    } catch (const Failure& failure) {
        m_settled = UploadOutcome{UploadOutcome::Kind::OpenFailed, failure.what()};
        return;
    }
    m_byteSize = file->length;
    // A refused size returns before addFilePart, so the body gets no file part.
    if (!isAcceptedSize(m_byteSize)) {
        m_settled = UploadOutcome{UploadOutcome::Kind::Refused, kRefusedSizeText};
        return;
    }
    m_body.addFilePart(kFieldName, path, std::move(*file), kContentType);
}

UploadOutcome UploadJob::run(HttpClient& client, WorkObserver* observer, const Cancellation& cancel)
{
    if (m_settled) {
        return *m_settled;
    }
    // The client's post result is mapped with the endpoint's link prefix.
    return postOutcome(client.post(m_body, observer, cancel), client.endpoint().linkPrefix());
}

} // namespace tovelin
