/*
 * Keeps finished uploads and in-progress files in a data folder that several host processes may
 * share. The constructor runs a fixed sequence. claimFolder() creates or checks the folder and
 * collects an earlier layout's uploads. takeInstanceLock() picks a random instance name and holds
 * its lock file. sweepDeadInstances() removes partial files of instances whose lock is free or
 * gone. Only then are earlier uploads moved in, through a FolderWriter that needs the instance
 * name. find(), removeExpired() and storedBytes() read uploads/, judging expiry from each file's
 * modification time.
 */
#include "host/store/folder_store.h"

#include "host/store/folder_content.h"
#include "host/store/folder_writer.h"
#include "host/upload_id.h"
#include "host/upload_record.h"
#include "upload/failure.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tovelin {
namespace {

// Random instance names tried before giving up; a name clash or a lock not won moves on to the
// next.
constexpr int kIdAttempts = 8;
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kMarkText = "tovelin-host data folder\n";

std::string errorText()
{
    return std::generic_category().message(errno);
}

bool makeFolder(const std::filesystem::path& path)
{
    // An existing entry counts as success, so a restart reuses its folders.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool sameFile(int fd, const std::filesystem::path& path)
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    // Equal device and inode numbers mean the descriptor and the name refer to one file; a failed
    // stat counts as different.
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// "<instance>.lock" or "<instance>.<random>": the instance, or nothing for a foreign name.
std::optional<std::string> instanceOf(const std::string& name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || !isUploadId(std::string_view(name).substr(0, dot))) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(name).substr(dot);
    // Example: "<id>.lock" and "<id1>.<id2>" both give the part before the first dot; a name whose
    // second part is neither ".lock" nor an identifier is foreign.
    if (rest != kLockSuffix && !isUploadId(rest.substr(1))) {
        return std::nullopt;
    }
    return name.substr(0, dot);
}

// A folder written by hosts before the current layout: "<id>" bytes beside an "<id>.meta"
// record, and ".part-*" leftovers. Its records are moved into uploads/ under the same
// identifiers, so links given out before keep working.
constexpr std::string_view kEarlierRecordHeader = "tovelin-host upload 1\n";

std::optional<UploadRecord> earlierRecord(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Files that do not begin with the earlier header, or are longer than kRecordBytes, are not
    // taken as records.
    if (!text.starts_with(kEarlierRecordHeader) || text.size() > kRecordBytes) {
        return std::nullopt;
    }
    return parseRecordFields(std::string_view(text).substr(kEarlierRecordHeader.size()));
}

// The identifiers of an earlier host's uploads, or nothing when the folder holds anything
// else (or nothing of that host's at all).
std::optional<std::vector<std::string>> earlierUploads(const std::filesystem::path& dir)
{
    std::vector<std::string> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The last five characters are ".meta"; "<id>.meta" counts only when <id> passes
        // isUploadId.
        if (name.ends_with(".meta") &&
            isUploadId(std::string_view(name).substr(0, name.size() - 5))) {
            const std::string id = name.substr(0, name.size() - 5);
            // A single unreadable record makes the whole folder count as foreign, so nothing in it
            // is moved.
            if (!earlierRecord(it->path())) {
                return std::nullopt;
            }
            ids.push_back(id);
        } else if (!isUploadId(name) && !name.starts_with(".part-")) {
            return std::nullopt;
        }
    }
    // A folder with no records at all is not an earlier host's; claimFolder() then decides by
    // whether it is empty.
    if (error || ids.empty()) {
        return std::nullopt;
    }
    return ids;
}

} // namespace

FolderStore::FolderStore(std::filesystem::path dir)
    : m_dir(std::move(dir)), m_uploads(m_dir / "uploads"), m_partial(m_dir / "partial")
{
    // The partial folder must exist before the lock file goes into it, and m_instance must be set
    // before the sweep can skip this instance's files. The writer that moves earlier uploads also
    // names its file after m_instance.
    const std::vector<std::string> earlier = claimFolder();
    takeInstanceLock();
    sweepDeadInstances();
    for (const std::string& id : earlier) {
        adoptEarlierUpload(id);
    }
}

void FolderStore::adoptEarlierUpload(const std::string& id)
{
    const std::filesystem::path bytes = m_dir / id;
    const std::filesystem::path meta = m_dir / (id + ".meta");
    const std::optional<UploadRecord> record = earlierRecord(meta);
    std::ifstream in(bytes, std::ios::binary);
    if (!record || !in) {
        return; // left as it is: never removed unless moved whole
    }
    // The copy goes through a FolderWriter so that it gets a current record and is synced and
    // linked like a new upload; on any early return the writer's destructor removes its partial
    // file.
    FolderWriter writer(m_partial, m_instance, m_uploads);
    std::vector<char> block(std::size_t{64} * 1024);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read may fill the block only partly or not at all; gcount() gives the bytes
        // actually read, and a zero-length write is accepted.
        if (!writer.write(block.data(), static_cast<std::size_t>(in.gcount()))) {
            return;
        }
    }
    // A byte count that differs from the record's catches a cut bytes file; the originals are
    // unlinked only after the copy is published under the same identifier.
    if (writer.size() != record->size || !writer.commitAs(record->name, id)) {
        return;
    }
    ::unlink(meta.c_str());
    ::unlink(bytes.c_str());
}

FolderStore::~FolderStore()
{
    if (m_lock.valid()) {
        // Unlinked while still held, so no other instance can mistake it for a dead one's.
        ::unlink((m_partial / (m_instance + std::string(kLockSuffix))).c_str());
    }
}

std::vector<std::string> FolderStore::claimFolder()
{
    std::vector<std::string> earlier;
    std::error_code error;
    std::filesystem::create_directories(m_dir, error);
    // create_directories does not fail on an existing folder, so is_directory checks that the path
    // really is one.
    if (error || !std::filesystem::is_directory(m_dir, error)) {
        throw Failure("cannot use the data folder " + m_dir.string() +
                      (error ? ": " + error.message() : ""));
    }
    const std::filesystem::path mark = m_dir / kMarkName;
    // Once the mark exists the folder is known, and the take-over and foreign-file checks are
    // skipped.
    if (!std::filesystem::exists(mark, error)) {
        const std::optional<std::vector<std::string>> ids = earlierUploads(m_dir);
        if (ids) {
            earlier = *ids;
        } else if (!std::filesystem::is_empty(m_dir, error) &&
                   !std::filesystem::exists(mark, error)) {
            throw Failure("the data folder " + m_dir.string() +
                          " holds files that are not a tovelin-host's; give --data an empty or "
                          "new folder");
        }
        const FileHandle file(::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        // EEXIST: another host claimed the folder at the same moment.
        if (!file.valid() && errno != EEXIST) {
            throw Failure("cannot use the data folder " + m_dir.string() + ": " + errorText());
        }
        // Only the host whose open created the mark writes its text and syncs it.
        if (file.valid() && (!writeAll(file.get(), kMarkText.data(), kMarkText.size()) ||
                             ::fsync(file.get()) != 0)) {
            throw Failure("cannot use the data folder " + m_dir.string() + ": " + errorText());
        }
    }
    // Syncing the top folder makes the mark and both subfolders survive a power loss.
    if (!makeFolder(m_uploads) || !makeFolder(m_partial) || !syncFolder(m_dir)) {
        throw Failure("cannot use the data folder " + m_dir.string() + ": " + errorText());
    }
    return earlier;
}

void FolderStore::takeInstanceLock()
{
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        m_instance = newUploadId();
        const std::filesystem::path path = m_partial / (m_instance + std::string(kLockSuffix));
        // O_EXCL keeps each instance name distinct from every lock file still present, live or
        // dead.
        FileHandle lock(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!lock.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        // Another host's sweep may take the file between its creation and this lock, and
        // unlink it: the lock only counts when it is on the file the name still shows.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && sameFile(lock.get(), path)) {
            m_lock = std::move(lock);
            return;
        }
    }
    throw Failure("cannot use the data folder " + m_dir.string() + ": " + errorText());
}

void FolderStore::sweepDeadInstances() const
{
    std::error_code error;
    std::filesystem::directory_iterator it(m_partial, error);
    if (error) {
        throw Failure("cannot read the data folder " + m_dir.string() + ": " + error.message());
    }
    // Files are grouped by instance so that each instance's lock is probed once; this instance's
    // own files are left out without probing.
    std::map<std::string, std::vector<std::filesystem::path>> byInstance;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<std::string> instance = instanceOf(name);
        if (instance && *instance != m_instance) {
            byInstance[*instance].push_back(it->path());
        }
    }
    for (const auto& [instance, files] : byInstance) {
        const std::filesystem::path lockPath = m_partial / (instance + std::string(kLockSuffix));
        // Opened without O_CREAT, so a missing lock file stays missing.
        const FileHandle lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
        // A missing lock file means the instance ended; a lock someone holds, that it lives.
        if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        for (const auto& file : files) {
            // instanceOf accepts ".lock" names, so the lock file sits in its own instance's group.
            // It is skipped here and unlinked last, only when it was opened, while the flock taken
            // above is still held.
            if (file != lockPath) {
                ::unlink(file.c_str());
            }
        }
        if (lock.valid()) {
            ::unlink(lockPath.c_str());
        }
    }
}

std::unique_ptr<UploadWriter> FolderStore::begin()
{
    return std::make_unique<FolderWriter>(m_partial, m_instance, m_uploads);
}

std::optional<StoredUpload> FolderStore::find(std::string_view id) const
{
    // A name that fails isUploadId answers as absent without touching the disk.
    if (!isUploadId(id)) {
        return std::nullopt;
    }
    const std::filesystem::path path = m_uploads / std::string(id);
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        // A missing file is an unknown upload; any other open error is thrown.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw Failure("cannot open upload " + std::string(id) + ": " + errorText());
    }
    std::array<char, kRecordBytes> block{};
    const ssize_t got = ::pread(file.get(), block.data(), block.size(), 0);
    // A short read, from a file smaller than one record, counts as damage just like a record that
    // does not parse.
    const std::optional<UploadRecord> record =
        got == static_cast<ssize_t>(block.size())
            ? parseRecord(std::string_view(block.data(), block.size()))
            : std::nullopt;
    if (!record) {
        throw Failure("the record of upload " + std::string(id) + " is damaged");
    }
    struct stat info
    {
    };
    const bool known = ::fstat(file.get(), &info) == 0;
    // Expiry is checked before the size, so an expired upload answers as absent even when its
    // bytes are cut; a failed fstat skips expiry and throws below.
    if (known && expired(info)) {
        return std::nullopt;
    }
    // Example: a record giving 1000 bytes needs a file of exactly kRecordBytes + 1000 bytes.
    if (!known || static_cast<std::uint64_t>(info.st_size) != kRecordBytes + record->size) {
        throw Failure("the stored bytes of upload " + std::string(id) + " are missing or cut");
    }
    StoredUpload upload;
    upload.name = record->name;
    upload.size = record->size;
    // The open handle moves into the content, so readers keep the bytes even if the file is
    // unlinked meanwhile.
    upload.content = std::make_shared<const FolderContent>(std::move(file), kRecordBytes);
    return upload;
}

bool FolderStore::expired(const struct stat& info) const
{
    // A zero keep time turns expiry off.
    if (m_keep.count() == 0) {
        return false;
    }
    // Only whole seconds of the modification time count. Example: with a keep of 3600 s, a file
    // modified 3600 s ago is already expired, since the test is >=.
    const auto stored = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - stored >= m_keep;
}

std::size_t FolderStore::removeExpired()
{
    std::size_t removed = 0;
    if (m_keep.count() == 0) {
        return removed;
    }
    std::error_code error;
    // An error while listing ends the loop quietly; removals done so far are still counted.
    for (std::filesystem::directory_iterator it(m_uploads, error), end; !error && it != end;
         it.increment(error)) {
        struct stat info
        {
        };
        // Only identifier-named entries are considered, and one counts only when its unlink
        // succeeds.
        if (isUploadId(it->path().filename().string()) && ::stat(it->path().c_str(), &info) == 0 &&
            expired(info) && ::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::uint64_t FolderStore::storedBytes() const
{
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_uploads, error), end; !error && it != end;
         it.increment(error)) {
        struct stat info
        {
        };
        // Whole file sizes are summed, so each record's room is included; entries that cannot be
        // stat'ed or are not regular files add nothing.
        if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            total += static_cast<std::uint64_t>(info.st_size);
        }
    }
    return total;
}

} // namespace tovelin
