/*
 * Streams an upload into a newly created, uniquely named file through an in-memory buffer of up to
 * 64 KiB, whose first kRecordBytes are zeros kept for the record. write() collects bytes in the
 * buffer, and flush() or, for large pieces, writeAll() sends them to the file. finish() then
 * writes the encoded record at offset 0, syncs and closes. After a failed write, write() and
 * flush() write nothing more. The destructor removes the file's name in every case.
 */
#include "host/pending_upload.h"

#include "base/failure.h"
#include "host/upload_id.h"
#include "host/upload_record.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tovelin {
namespace {

// Each retry draws a fresh random name; only a clash with an existing file earns another try.
constexpr int kCreateAttempts = 8;
constexpr std::size_t kWriteBuffer = std::size_t{64} * 1024;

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

PendingUpload::PendingUpload(const std::filesystem::path& dir, std::string_view instance)
{
    for (int attempt = 0; attempt < kCreateAttempts && !m_file.valid(); ++attempt) {
        m_path = dir / (std::string(instance) + "." + newUploadId());
        // O_EXCL: never open a file that is already there.
        m_file.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        // A missing folder or a denied permission cannot be cured by another name, so any error
        // other than EEXIST ends the loop at once.
        if (!m_file.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!m_file.valid()) {
        // errno is read first, before later calls can overwrite it.
        const std::string reason = std::generic_category().message(errno);
        m_path.clear();
        throw Failure("cannot create a file in " + dir.string() + ": " + reason);
    }
    m_buffer.reserve(kWriteBuffer);
    // The record is written over this room once the name and size are final.
    m_buffer.assign(kRecordBytes, '\0');
}

PendingUpload::~PendingUpload()
{
    // unlink removes only this name, so a link made to the file elsewhere keeps its bytes.
    m_file.reset();
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
    }
}

// The other object's path is emptied, so its destructor unlinks nothing and only this object
// removes the file.
PendingUpload::PendingUpload(PendingUpload&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_file(std::move(other.m_file)),
      m_buffer(std::move(other.m_buffer)), m_size(other.m_size), m_failed(other.m_failed)
{
}

bool PendingUpload::flush()
{
    // Once failed, buffered bytes are dropped rather than written, and every later call returns
    // false.
    if (!m_failed && !writeAll(m_file.get(), m_buffer.data(), m_buffer.size())) {
        m_failed = true;
    }
    m_buffer.clear();
    return !m_failed;
}

bool PendingUpload::write(const char* data, std::size_t length)
{
    if (m_failed || !m_file.valid()) {
        return false;
    }
    m_size += length;
    // Example: with 60 KiB buffered, a 4 KiB piece still fits at exactly 64 KiB. A 5 KiB piece
    // does not, so the 60 KiB is flushed and the 5 KiB starts a new buffer. The zeroed record room
    // counts toward the limit.
    if (m_buffer.size() + length <= kWriteBuffer) {
        m_buffer.insert(m_buffer.end(), data, data + length);
        return true;
    }
    if (!flush()) {
        return false;
    }
    // A piece of 64 KiB or more would overflow even an empty buffer, so it goes straight to the
    // file; the flush before it keeps the bytes in order.
    if (length >= kWriteBuffer) {
        m_failed = !writeAll(m_file.get(), data, length);
        return !m_failed;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool PendingUpload::finish(std::string_view name)
{
    // On failure here the file stays open; the destructor closes and removes it.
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

} // namespace tovelin
