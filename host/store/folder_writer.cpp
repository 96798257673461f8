/*
 * Streams a new upload into a file in the partial folder and publishes it into the uploads folder.
 * write() buffers up to 64 KiB, starting with zeroed room for the record. commit() or commitAs()
 * first runs finish(), which writes the record at offset 0, fsyncs and closes. It then hard-links
 * the file under an identifier and fsyncs the uploads folder. The destructor always removes the
 * partial name, so the published link stays as the upload's only name.
 */
#include "host/store/folder_writer.h"

#include "host/upload_id.h"
#include "host/upload_record.h"
#include "upload/failure.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tovelin {
namespace {

constexpr int kCreateAttempts = 8;
constexpr int kIdAttempts = 8;
constexpr std::size_t kWriteBuffer = std::size_t{64} * 1024;

std::string errorText()
{
    return std::generic_category().message(errno);
}

} // namespace

bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// fsync on a directory descriptor makes its entries, such as a link just made, durable; a folder
// that cannot be opened counts as failed.
bool syncFolder(const std::filesystem::path& path)
{
    const FileHandle dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.valid() && ::fsync(dir.get()) == 0;
}

FolderWriter::FolderWriter(const std::filesystem::path& partial, std::string_view instance,
                           std::filesystem::path uploads)
    : m_uploads(std::move(uploads))
{
    // A name clash draws another random name, up to kCreateAttempts times; other errors end the
    // loop at once.
    for (int attempt = 0; attempt < kCreateAttempts && !m_file.valid(); ++attempt) {
        m_path = partial / (std::string(instance) + "." + newUploadId());
        // O_EXCL: never open a file that is already there.
        m_file.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!m_file.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!m_file.valid()) {
        const std::string reason = errorText();
        m_path.clear();
        throw Failure("cannot create a file in " + partial.string() + ": " + reason);
    }
    m_buffer.reserve(kWriteBuffer);
    // The record is written over this room once the name and size are final.
    m_buffer.assign(kRecordBytes, '\0');
}

FolderWriter::~FolderWriter()
{
    // Removing the partial name after a commit leaves the file reachable through its link in the
    // uploads folder.
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
    }
}

bool FolderWriter::flush()
{
    if (!m_failed && !writeAll(m_file.get(), m_buffer.data(), m_buffer.size())) {
        m_failed = true;
    }
    m_buffer.clear();
    return !m_failed;
}

bool FolderWriter::write(const char* data, std::size_t length)
{
    if (m_failed || !m_file.valid()) {
        return false;
    }
    m_size += length;
    // The zeroed record room counts toward the 64 KiB. Example: a 70 KiB piece forces a flush and,
    // being over 64 KiB, is then written straight to the file.
    if (m_buffer.size() + length <= kWriteBuffer) {
        m_buffer.insert(m_buffer.end(), data, data + length);
        return true;
    }
    if (!flush()) {
        return false;
    }
    if (length >= kWriteBuffer) {
        m_failed = !writeAll(m_file.get(), data, length);
        return !m_failed;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool FolderWriter::finish(std::string_view name)
{
    if (!m_file.valid() || !flush()) {
        return false;
    }
    const std::string record = encodeRecord({std::string(name), m_size});
    const bool written = ::pwrite(m_file.get(), record.data(), record.size(), 0) ==
                         static_cast<ssize_t>(record.size());
    // The link that publishes the upload must never point at bytes still in the cache.
    // Once fsync has succeeded, close has nothing left to report.
    const bool synced = written && ::fsync(m_file.get()) == 0;
    m_file.reset();
    return synced;
}

bool FolderWriter::publish(const std::string& id)
{
    // link() never replaces an existing file, so a clash of identifiers, even with another
    // host on the same folder, cannot overwrite an earlier upload.
    return ::link(m_path.c_str(), (m_uploads / id).c_str()) == 0;
}

std::string FolderWriter::commit(std::string_view name)
{
    if (!finish(name)) {
        throw Failure("cannot write the upload to " + m_uploads.string());
    }
    std::string id;
    for (int attempt = 0;; ++attempt) {
        id = newUploadId();
        if (publish(id)) {
            break;
        }
        // Only a taken identifier earns another draw, up to kIdAttempts; the eighth clash throws.
        if (errno != EEXIST || attempt + 1 == kIdAttempts) {
            throw Failure("cannot store the upload in " + m_uploads.string() + ": " + errorText());
        }
    }
    // The link is removed again when the folder cannot be synced, so no identifier is returned for
    // an entry that might not survive a power loss.
    if (!syncFolder(m_uploads)) {
        const std::string reason = errorText();
        ::unlink((m_uploads / id).c_str());
        throw Failure("cannot store the upload in " + m_uploads.string() + ": " + reason);
    }
    return id;
}

bool FolderWriter::commitAs(std::string_view name, const std::string& id)
{
    // There is no retry: the identifier is fixed, and a taken one makes publish() fail.
    return finish(name) && publish(id) && syncFolder(m_uploads);
}

} // namespace tovelin
