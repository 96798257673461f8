#pragma once

#include "host/store/upload_writer.h"
#include "upload/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin {

// An upload streaming into a data folder: a fresh file in its partial folder, named after
// the host instance that writes it, removed when this object goes, whatever happened. A
// commit forces the file to the disk and links it into the uploads folder first, so a link
// handed out never names bytes still in the cache.
class FolderWriter final : public UploadWriter
{
public:
    // Creates "<instance>.<random>" in `partial`, with room for the record in front; commits
    // link it into `uploads`. Throws Failure when the folder takes no new file.
    FolderWriter(const std::filesystem::path& partial, std::string_view instance,
                 std::filesystem::path uploads);
    ~FolderWriter() override;
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;

    bool write(const char* data, std::size_t length) override;
    std::uint64_t size() const override { return m_size; }
    std::string commit(std::string_view name) override;

    // Publishes under an identifier given out before (an earlier host's upload taken over);
    // false when that failed or the identifier is taken.
    bool commitAs(std::string_view name, const std::string& id);

private:
    bool flush();
    // Writes the record in front of the bytes, forces both to the disk and closes the file.
    bool finish(std::string_view name);
    bool publish(const std::string& id);

    std::filesystem::path m_path;
    std::filesystem::path m_uploads;
    FileHandle m_file;
    std::vector<char> m_buffer;
    std::uint64_t m_size = 0;
    bool m_failed = false;
};

// Writes all of `data` at the file's position, retrying short writes; false on failure.
bool writeAll(int fd, const char* data, std::size_t length);

// Makes the entries just added to a folder survive a power loss.
bool syncFolder(const std::filesystem::path& path);

} // namespace tovelin
