#pragma once

#include "host/form_data_reader.h"
#include "host/host_reply.h"
#include "host/store/upload_writer.h"

#include <memory>
#include <string>
#include <string_view>

namespace tovelin {

class UploadStore;

// One upload's body on its way into the store: fed as it arrives, through the form-data
// reader into the store's writer, never gathered in memory. The first part named "file" is the
// upload; any other part is read past and dropped.
class UploadIntake
{
public:
    // Throws Failure when the store takes no new upload.
    UploadIntake(UploadStore& store, std::string_view boundary);
    UploadIntake(const UploadIntake&) = delete;
    UploadIntake& operator=(const UploadIntake&) = delete;

    // False once the body is malformed or cannot be stored: reading on is pointless.
    bool feed(std::string_view bytes);
    // The reply once the whole declared body was fed (`whole`) or the reading stopped: the
    // 302 to the stored upload, which the store holds by then, or the refusal. Nothing partial is
    // kept on any refusal.
    HostReply finish(bool whole);

private:
    std::unique_ptr<UploadWriter> m_writer;
    FormDataReader m_form;
    bool m_inFilePart = false;
    bool m_sawFilePart = false;
    bool m_storageFailed = false;
    std::string m_sentName;
};

} // namespace tovelin
