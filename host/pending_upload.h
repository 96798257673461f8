#pragma once

#include "base/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// The file an upload streams into while it arrives: a fresh file in the store's partial
// folder, named after the host instance that writes it, removed when this object goes,
// whatever happened. Keeping it is the store's business: it links the finished file under
// the upload's identifier first.
class PendingUpload
{
public:
    // Creates "<instance>.<random>" in the folder, with room for the record in front.
    // Throws Failure when the folder takes no new file.
    PendingUpload(const std::filesystem::path& dir, std::string_view instance);
    ~PendingUpload();
    PendingUpload(PendingUpload&& other) noexcept;
    PendingUpload& operator=(PendingUpload&&) = delete;
    PendingUpload(const PendingUpload&) = delete;
    PendingUpload& operator=(const PendingUpload&) = delete;

    // False once any write has failed (a full disk, say); later writes are refused too.
    bool write(const char* data, std::size_t length);
    // Writes the record in front of the bytes, forces both to the disk and closes the file;
    // false when any of that failed.
    bool finish(std::string_view name);

    std::uint64_t size() const { return m_size; }
    const std::filesystem::path& path() const { return m_path; }

private:
    bool flush();

    std::filesystem::path m_path;
    FileHandle m_file;
    std::vector<char> m_buffer;
    std::uint64_t m_size = 0;
    bool m_failed = false;
};

// Writes all of `data` at the file's position, retrying short writes; false on failure.
bool writeAll(int fd, const char* data, std::size_t length);

} // namespace tovelin
