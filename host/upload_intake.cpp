/*
 * Joins the form-data reader's two callbacks to the store's writer. The part-head callback decides
 * whether the coming bytes belong to the upload. The data callback appends those bytes, or stops
 * the reader when a write fails. finish() turns the flags the callbacks left into a refusal, or
 * into a commit and a 302 to /upload/<id>.
 */
#include "host/upload_intake.h"

#include "host/store/upload_store.h"
#include "host/upload_file_name.h"

namespace tovelin {

UploadIntake::UploadIntake(UploadStore& store, std::string_view boundary)
    : m_writer(store.begin()),
      m_form(
          boundary,
          [this](const PartHead& head) {
              // A second part named "file" clears m_inFilePart, so its bytes are read past like
              // any other part's.
              m_inFilePart = !m_sawFilePart && head.name == "file";
              if (m_inFilePart) {
                  m_sawFilePart = true;
                  m_sentName = head.filename.value_or("");
                  m_writer->nameBeforeBytes(cleanUploadFileName(m_sentName));
              }
              return true;
          },
          [this](const char* data, std::size_t length) {
              if (!m_inFilePart) {
                  return true;
              }
              // Returning false stops the reader, so feed reports failure and finish answers 500.
              if (!m_writer->write(data, length)) {
                  m_storageFailed = true;
                  return false;
              }
              return true;
          })
{
}

bool UploadIntake::feed(std::string_view bytes)
{
    return m_form.feed(bytes);
}

HostReply UploadIntake::finish(bool whole)
{
    // A failed write also stops the reader and leaves the form incomplete. Checking it first makes
    // that case a 500, not a 400.
    if (m_storageFailed) {
        return textReply(500, "The host could not store the upload");
    }
    if (!whole || !m_form.complete()) {
        return textReply(400, "The multipart/form-data body is incomplete or malformed");
    }
    if (!m_sawFilePart) {
        return textReply(400, "The body has no part named \"file\"");
    }
    // Cleaned again from the same sent name given to nameBeforeBytes. A Failure thrown by commit
    // leaves this function without a reply.
    const std::string id = m_writer->commit(cleanUploadFileName(m_sentName));
    HostReply reply;
    reply.status = 302;
    reply.fields.emplace_back("Location", "/upload/" + id);
    return reply;
}

} // namespace tovelin
