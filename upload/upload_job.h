#pragma once

#include "base/cancellation.h"
#include "upload/body/form_data_body.h"
#include "upload/http/work_events.h"
#include "upload/upload_outcome.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tovelin {

class HttpClient;

// One upload of one file. The file is opened once, when the job is made: that open gives
// the size that is checked and the bytes that are sent. A file that cannot be opened or
// whose size is refused settles the job at once, before any network activity; otherwise
// run() posts the body and tells what came of it.
class UploadJob
{
public:
    explicit UploadJob(const std::string& path, std::chrono::system_clock::time_point created =
                                                    std::chrono::system_clock::now());

    // The outcome already known before the post: the refusal or the open failure.
    const std::optional<UploadOutcome>& settled() const { return m_settled; }
    // The file's length as measured at the open; -1 when it could not be opened.
    std::int64_t byteSize() const { return m_byteSize; }

    // Posts the body through the client unless the job is settled. Run it once.
    UploadOutcome run(HttpClient& client, WorkObserver* observer, const Cancellation& cancel);

private:
    std::int64_t m_byteSize = -1;
    std::optional<UploadOutcome> m_settled;
    FormDataBody m_body;
};

} // namespace tovelin
