/*
 * Serves slices of a stored upload's file to any number of readers. FolderContent holds the open
 * file in a shared pointer that each FileRange it creates also holds, so the file stays open until
 * the last reader is gone. Every read uses pread at the reader's own offset, so no file position
 * is shared between readers.
 */
#include "host/store/folder_content.h"

#include "upload/failure.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tovelin {
namespace {

// A slice of an open file, read with pread so that any number of readers share it.
class FileRange final : public ByteStream
{
public:
    FileRange(std::shared_ptr<const FileHandle> file, std::uint64_t at, std::uint64_t length)
        : m_file(std::move(file)), m_at(at), m_left(length)
    {
    }

    std::size_t read(char* into, std::size_t room) override
    {
        // want is capped at the bytes left, so a range never reads past its length; nothing left
        // means the end.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, m_left));
        if (want == 0) {
            return 0;
        }
        ssize_t got = 0;
        do {
            got = ::pread(m_file->get(), into, want, static_cast<off_t>(m_at));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            throw Failure("cannot read a stored upload: " + std::generic_category().message(errno));
        }
        // pread returning 0 before the range is used up means the file is shorter than the length
        // the range was opened with.
        if (got == 0) {
            throw Failure("a stored upload was cut while it was read");
        }
        m_at += static_cast<std::uint64_t>(got);
        m_left -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }

private:
    std::shared_ptr<const FileHandle> m_file;
    std::uint64_t m_at;
    std::uint64_t m_left;
};

} // namespace

FolderContent::FolderContent(FileHandle file, std::uint64_t offset)
    : m_file(std::make_shared<const FileHandle>(std::move(file))), m_offset(offset)
{
}

std::unique_ptr<ByteStream> FolderContent::range(std::uint64_t first, std::uint64_t length) const
{
    // m_offset skips the record in front, so first counts from the upload's first byte.
    return std::make_unique<FileRange>(m_file, m_offset + first, length);
}

} // namespace tovelin
