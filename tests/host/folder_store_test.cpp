/*
 * Tests FolderStore, which keeps uploads under one directory: a pending upload streams into a file
 * under partial/, beside lock files of live instances, and commit makes it one file under uploads/
 * named by the upload id, a record of kRecordBytes followed by the bytes. The same store is also
 * run through the shared UploadStoreContract suite, and newUploadId and isUploadId are checked.
 * The helper store writes and commits, storedBytes reads back through range() in small blocks, and
 * held lists what the store keeps while leaving lock files out.
 */
#include "base/failure.h"
#include "host/store/folder_store.h"
#include "host/upload_id.h"
#include "host/upload_record.h"
#include "tests/host/upload_store_contract.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace tovelin {
namespace {

using test::TempDir;
using test::UploadStoreContract;

// Gives the file's raw bytes, record included.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of a stored upload as the store reads them out, in blocks of `block` bytes.
std::string storedBytes(const StoredUpload& upload, std::uint64_t first = 0,
                        std::uint64_t length = std::uint64_t(-1), std::size_t block = 3)
{
    // The length is clamped to what lies after `first`, so the default reads to the end; with 16
    // bytes and first 5 it reads 11. A read of 0 ends the loop, and 3-byte blocks make reads stop
    // part-way through the data.
    const std::unique_ptr<ByteStream> stream =
        upload.content->range(first, std::min(length, upload.size - first));
    std::string bytes;
    std::string room(block, '\0');
    while (const std::size_t got = stream->read(room.data(), room.size())) {
        bytes.append(room.data(), got);
    }
    return bytes;
}

// Checks that the write succeeded and size() counts every byte before committing, and returns the
// new id.
std::string store(UploadStore& uploads, const std::string& bytes, const std::string& name)
{
    const std::unique_ptr<UploadWriter> writer = uploads.begin();
    EXPECT_TRUE(writer->write(bytes.data(), bytes.size()));
    EXPECT_EQ(writer->size(), bytes.size());
    return writer->commit(name);
}

// Lists names one level deep; directory_iterator throws if the folder does not exist.
std::set<std::string> entries(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What the store holds besides the lock files of live instances.
std::set<std::string> held(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    // Names carry an uploads/ or partial/ prefix so the same name in both folders is not merged.
    for (const std::string& name : entries(dir / "uploads")) {
        names.insert("uploads/" + name);
    }
    for (const std::string& name : entries(dir / "partial")) {
        if (!name.ends_with(".lock")) {
            names.insert("partial/" + name);
        }
    }
    return names;
}

// The folder keeps every promise any store makes.
INSTANTIATE_TEST_SUITE_P(
    Folder, UploadStoreContract,
    testing::Values(test::StoreKind{"folder",
                                    [](const std::filesystem::path& scratch) {
                                        // Each contract test gets a FolderStore over its own
                                        // scratch folder.
                                        return std::unique_ptr<UploadStore>(
                                            std::make_unique<FolderStore>(scratch));
                                    }}),
    [](const testing::TestParamInfo<test::StoreKind>& info) { return info.param.name; });

// 2000 fresh ids must each be 16 characters from the URL-safe base64 alphabet, pass isUploadId and
// never repeat.
TEST(UploadId, IsUrlSafeAndFresh)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = newUploadId();
        ASSERT_EQ(id.size(), 16u);
        ASSERT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"),
                  std::string::npos)
            << id;
        ASSERT_TRUE(isUploadId(id));
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(UploadId, RefusesAnythingElse)
{
    // Refused: empty, lengths 15 and 17, and 16-character strings holding a slash or dots.
    for (const char* text : {"", "short", "AAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAA",
                             "AAAAAAAA/AAAAAAA", "../AAAAAAAAAAAAA", "AAAAAAAAAAAAAA.."}) {
        EXPECT_FALSE(isUploadId(text)) << text;
    }
}

TEST(FolderStore, KeepsBytesAndNameUnderTheIdentifier)
{
    TempDir dir;
    FolderStore uploads(dir.path() / "data");
    // The explicit length 19 keeps the embedded NUL; CR LF and boundary-like text must come back
    // unchanged, and the name's bytes are stored as given.
    const std::string bytes("a\0b\r\n--boundary--\r\n", 19);
    const std::string id = store(uploads, bytes, "\xD0\xAF.bin");

    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "\xD0\xAF.bin");
    EXPECT_EQ(found->size, bytes.size());
    EXPECT_EQ(storedBytes(*found), bytes);
    // Only the stored upload remains; the file it streamed into is gone.
    EXPECT_EQ(held(uploads.dir()), (std::set<std::string>{"uploads/" + id}));
}

TEST(FolderStore, EmptyUploadIsKept)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string id = store(uploads, "", "empty");
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 0u);
}

TEST(FolderStore, SurvivesARestart)
{
    TempDir dir;
    std::string id;
    {
        FolderStore uploads(dir.path());
        id = store(uploads, "kept across restarts", "notes.txt");
    }
    FolderStore reopened(dir.path());
    const auto found = reopened.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "notes.txt");
    EXPECT_EQ(storedBytes(*found), "kept across restarts");
}

// One partial file exists while the writer is alive; destroying it without commit removes it.
TEST(FolderStore, DroppedPendingUploadLeavesNothing)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    {
        const std::unique_ptr<UploadWriter> writer = uploads.begin();
        ASSERT_TRUE(writer->write("partial", 7));
        EXPECT_EQ(held(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(held(dir.path()).empty());
}

// On reopening, the partial file whose lock file is no longer locked and the one with no lock file
// at all are both removed, along with that lock file, while the committed upload and every name
// the host did not make stay.
TEST(FolderStore, RestartSweepsWhatADeadInstanceLeftAndNothingElse)
{
    TempDir dir;
    std::string kept;
    {
        FolderStore uploads(dir.path());
        kept = store(uploads, "whole", "whole.txt");
    }
    // A host killed mid-upload: its lock file, no longer locked, and its partial file; and
    // one whose lock file is already gone.
    const std::string dead = newUploadId();
    dir.write("partial/" + dead + ".lock", "");
    dir.write("partial/" + dead + "." + newUploadId(), "half an upload");
    dir.write("partial/" + newUploadId() + "." + newUploadId(), "another half");
    // Files the host did not make are never touched, wherever they are.
    dir.write("partial/README", "not ours");
    dir.write("uploads/notes.txt", "not ours either");
    dir.write("README", "not ours");

    FolderStore reopened(dir.path());
    EXPECT_EQ(held(dir.path()),
              (std::set<std::string>{"uploads/" + kept, "uploads/notes.txt", "partial/README"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "README"));
    EXPECT_TRUE(reopened.find(kept));
}

// The second instance must not sweep the first's partial file, since that instance is still alive,
// and it then finds what the first commits.
TEST(FolderStore, LiveInstanceKeepsItsPartialFilesWhenAnotherStarts)
{
    TempDir dir;
    FolderStore first(dir.path());
    const std::unique_ptr<UploadWriter> writer = first.begin();
    ASSERT_TRUE(writer->write("arriving", 8));
    const std::set<std::string> arriving = held(dir.path());
    ASSERT_EQ(arriving.size(), 1u);

    FolderStore second(dir.path());
    EXPECT_EQ(held(dir.path()), arriving);
    const std::string id = writer->commit("arrived.txt");
    // Either instance serves what the other stored.
    const auto found = second.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(storedBytes(*found), "arriving");
}

// A folder with no mark holding id-like and foreign files makes the constructor throw a Failure
// naming the folder as not a tovelin-host's, with the folder's entries left as they were.
TEST(FolderStore, FolderWithForeignFilesIsRefusedAndLeftAlone)
{
    TempDir dir;
    const std::string id = newUploadId();
    dir.write(id, "looks like an upload");
    dir.write(".part-" + newUploadId(), "looks like a partial file");
    dir.write("photo.jpg", "someone's photo");
    const std::set<std::string> before = entries(dir.path());
    try {
        FolderStore uploads(dir.path());
        ADD_FAILURE() << "a folder of foreign files was taken";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("not a tovelin-host's"), std::string::npos)
            << failure.what();
    }
    EXPECT_EQ(entries(dir.path()), before);
}

// An upload kept as an id file beside an id.meta text file in the folder's root is moved into the
// store and found under the same id; the .part- leftover stays in place.
TEST(FolderStore, FolderOfAnEarlierHostIsTakenOverUnderTheSameLinks)
{
    TempDir dir;
    const std::string id = newUploadId();
    dir.write(id, "old bytes");
    dir.write(id + ".meta", "tovelin-host upload 1\nsize=9\nname=\xD0\xAF old.txt\n");
    const std::string leftover = ".part-" + newUploadId();
    dir.write(leftover, "half");

    FolderStore uploads(dir.path());
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "\xD0\xAF old.txt");
    EXPECT_EQ(storedBytes(*found), "old bytes");
    // Moved, not copied; what was not a finished upload is left where it was.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / id));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / (id + ".meta")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / leftover));
}

// Opening an empty folder leaves the kMarkName file, and a marked folder is reopened even when it
// holds uploads.
TEST(FolderStore, EmptyFolderIsClaimedAndMarked)
{
    TempDir dir;
    {
        FolderStore uploads(dir.path());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / FolderStore::kMarkName));
    // Marked, it is reopened even with uploads in it.
    FolderStore uploads(dir.path());
    const std::string id = store(uploads, "x", "x");
    FolderStore again(dir.path());
    EXPECT_TRUE(again.find(id));
}

// The file is the kRecordBytes record then the 7 payload bytes, and parseRecord reads the name and
// size back from the record alone.
TEST(FolderStore, StoredUploadIsOneFileWithItsRecord)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string id = store(uploads, "payload", "a.txt");
    const std::string raw = readFile(dir.path() / "uploads" / id);
    ASSERT_EQ(raw.size(), kRecordBytes + 7);
    EXPECT_EQ(raw.substr(kRecordBytes), "payload");
    const auto record = parseRecord(std::string_view(raw).substr(0, kRecordBytes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "a.txt");
    EXPECT_EQ(record->size, 7u);
}

TEST(FolderStore, RangesReadTheirOwnBytesInAnyBlockSize)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string bytes = "0123456789abcdef";
    const auto found = uploads.find(store(uploads, bytes, "hex.txt"));
    ASSERT_TRUE(found);
    struct Case
    {
        std::uint64_t first;
        std::uint64_t length;
        std::size_t block;
    };
    // Blocks of 1 byte and of more than the whole file, a zero-length range at the very end (16,
    // 0) and ranges starting mid-file must all return exactly their own bytes.
    for (const Case& c : {Case{0, 16, 1}, Case{0, 16, 64}, Case{5, 3, 2}, Case{15, 1, 4},
                          Case{16, 0, 4}, Case{3, 13, 5}}) {
        EXPECT_EQ(storedBytes(*found, c.first, c.length, c.block), bytes.substr(c.first, c.length))
            << c.first << "+" << c.length << " in blocks of " << c.block;
    }
}

// After the upload's file is removed, find no longer sees it, but the upload found before still
// reads all its bytes.
TEST(FolderStore, FoundUploadStaysReadableWhenItIsRemoved)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string id = store(uploads, "still here", "gone.txt");
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    std::filesystem::remove(dir.path() / "uploads" / id);
    EXPECT_FALSE(uploads.find(id));
    EXPECT_EQ(storedBytes(*found), "still here");
}

// Once the file is cut below the size the record states, reading the found upload throws Failure.
TEST(FolderStore, BytesCutAfterTheyWereFoundAreAFailure)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string id = store(uploads, "0123456789", "ten.bin");
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    std::filesystem::resize_file(dir.path() / "uploads" / id, kRecordBytes + 4);
    EXPECT_THROW(storedBytes(*found), Failure);
}

// An unknown id, path traversal, the empty string and an absolute path are all simply not found;
// none of them throws or reaches the file outside the data folder.
TEST(FolderStore, UnknownOrMalformedIdentifiersAreNotFound)
{
    TempDir dir;
    FolderStore uploads(dir.path() / "data");
    dir.write("secret", "outside the data folder");
    for (const std::string& id : {newUploadId(), std::string("../secret"), std::string(".."),
                                  std::string(""), std::string("/etc/passwd")}) {
        EXPECT_FALSE(uploads.find(id)) << id;
    }
}

// find itself checks the file: bytes shorter than the record says, or a record overwritten with
// filler, both throw Failure.
TEST(FolderStore, DamagedRecordOrCutBytesAreReported)
{
    TempDir dir;
    FolderStore uploads(dir.path());
    const std::string cut = store(uploads, "0123456789", "ten.bin");
    std::filesystem::resize_file(dir.path() / "uploads" / cut, kRecordBytes + 4);
    EXPECT_THROW(uploads.find(cut), Failure);

    const std::string garbled = store(uploads, "abc", "abc.bin");
    std::filesystem::resize_file(dir.path() / "uploads" / garbled, 0);
    dir.write("uploads/" + garbled, std::string(kRecordBytes, 'x') + "abc");
    EXPECT_THROW(uploads.find(garbled), Failure);
}

// A path that is a plain file, or one below such a file, cannot become the store folder and throws
// Failure.
TEST(FolderStore, UnusableFolderIsAFailure)
{
    TempDir dir;
    const std::string file = dir.write("plain-file", "x");
    EXPECT_THROW(FolderStore(std::filesystem::path(file)), Failure);
    EXPECT_THROW(FolderStore(std::filesystem::path(file) / "below"), Failure);
}

} // namespace
} // namespace tovelin
