#pragma once

#include "host/store/upload_store.h"
#include "upload/file_handle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tovelin {

// The data folder, the host's own:
//   .tovelin-host        marks the folder as a host's; no other folder is ever written to
//   uploads/<id>         a finished upload: its record, then its bytes
//   partial/<inst>.lock  held locked by the live host instance <inst>
//   partial/<inst>.<r>   an upload instance <inst> is receiving
// A folder of an earlier host (uploads as "<id>" and "<id>.meta" at the top) is taken over:
// its uploads move into uploads/ under the same identifiers.
// Several host processes may share one folder (on a network file system, say): each
// removes only partial files of instances whose lock nobody holds any more.
class FolderStore final : public UploadStore
{
public:
    // Claims an empty or missing folder, or opens one that carries the mark; sweeps away
    // what dead instances left. Throws Failure when the folder cannot be used or holds
    // files that are not a host's.
    explicit FolderStore(std::filesystem::path dir);
    ~FolderStore() override;

    const std::filesystem::path& dir() const { return m_dir; }

    // Streams into partial/; a commit returns once the upload is on disk under uploads/.
    std::unique_ptr<UploadWriter> begin() override;

    // Throws Failure when the record and the stored bytes disagree.
    std::optional<StoredUpload> find(std::string_view id) const override;

    // Uploads older than `age` answer as absent from now on, and removeExpired() deletes
    // them; zero keeps them for ever. The age is the stored file's own modification time, so
    // every host on a shared folder with the same setting agrees.
    void keepFor(std::chrono::seconds age) { m_keep = age; }
    std::size_t removeExpired() override;
    // Records included.
    std::uint64_t storedBytes() const override;
    std::string where() const override { return m_dir.string(); }

    static constexpr const char* kMarkName = ".tovelin-host";

private:
    // Returns the identifiers of uploads an earlier host left in the folder's top level.
    std::vector<std::string> claimFolder();
    void adoptEarlierUpload(const std::string& id);
    void takeInstanceLock();
    void sweepDeadInstances() const;
    bool expired(const struct stat& info) const;

    std::filesystem::path m_dir;
    std::filesystem::path m_uploads;
    std::filesystem::path m_partial;
    std::string m_instance;
    FileHandle m_lock;
    std::chrono::seconds m_keep{0};
};

} // namespace tovelin
