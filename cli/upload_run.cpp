/*
 * Uploads each named file in turn and turns each outcome into a printed line and an exit status.
 * uploadFiles keeps the first status other than success, but an interrupt ends the run at once
 * with its own status.
 */
#include "cli/upload_run.h"

#include "cli/terminal_text.h"
#include "upload/upload_job.h"

namespace tovelin {

namespace {

int uploadOne(HttpClient& client, const std::string& path, std::ostream& out, std::ostream& err,
              UploadProgress* progress, const Cancellation& cancel)
{
    UploadJob job(path);
    const UploadOutcome outcome = job.run(client, progress, cancel);
    // The bar is wiped before the result is printed, but only when the job does not report itself
    // settled, so the result line starts clean.
    if (progress && !job.settled()) {
        progress->finished();
    }
    // The texts come from the host or name the file: printed, they must not drive the
    // terminal.
    const std::string text = terminalText(outcome.text);
    switch (outcome.kind) {
    case UploadOutcome::Kind::Link:
        // std::endl flushes each link as it comes, so a script reading the output sees it before
        // the next file starts.
        out << text << std::endl;
        return kExitAllLinked;
    case UploadOutcome::Kind::Failure:
        err << text << '\n';
        return kExitUploadFailed;
    case UploadOutcome::Kind::Refused:
    case UploadOutcome::Kind::OpenFailed:
        err << text << '\n';
        return kExitRefused;
    case UploadOutcome::Kind::Cancelled:
        // Nothing is printed for a cancel; uploadFiles stops the whole run on this status.
        return kExitInterrupted;
    case UploadOutcome::Kind::Nothing:
        break;
    }
    err << "tovelin-upload: " << terminalText(path)
        << ": the host took the file without giving a link\n";
    return kExitNoLink;
}

} // namespace

int uploadFiles(HttpClient& client, const std::vector<std::string>& files, std::ostream& out,
                std::ostream& err, UploadProgress* progress, const Cancellation& cancel)
{
    int status = kExitAllLinked;
    for (const std::string& path : files) {
        const int fileStatus = uploadOne(client, path, out, err, progress, cancel);
        if (fileStatus == kExitInterrupted) {
            return fileStatus;
        }
        if (status == kExitAllLinked) {
            status = fileStatus;
        }
    }
    return status;
}

} // namespace tovelin
