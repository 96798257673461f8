#pragma once

#include "host/store/stored_upload.h"
#include "upload/file_handle.h"

#include <cstdint>
#include <memory>

namespace tovelin {

// The bytes of an upload in a data folder: its stored file, held open, so that the upload
// stays readable to the end even when the sweeper removes it meanwhile.
class FolderContent final : public UploadContent
{
public:
    // `offset`: where the bytes start in the file, after its record.
    FolderContent(FileHandle file, std::uint64_t offset);

    std::unique_ptr<ByteStream> range(std::uint64_t first, std::uint64_t length) const override;

private:
    std::shared_ptr<const FileHandle> m_file;
    std::uint64_t m_offset;
};

} // namespace tovelin
