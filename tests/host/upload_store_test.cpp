/*
 * Checks the folder-backed UploadStore. A pending upload streams into a file under partial/, and
 * commit turns it into uploads/<id>, one file holding a fixed-size record of name and size
 * followed by the bytes. The cases cover restarts, sweeping partial files whose instance lock is
 * no longer held, and two live instances sharing a folder. They also cover taking over an earlier
 * <id> plus <id>.meta layout, refusing folders of foreign files, marking an empty folder, and
 * reporting damaged records, cut bytes and unusable paths.
 */
#include "base/failure.h"
#include "host/upload_id.h"
#include "host/upload_record.h"
#include "host/upload_store.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace tovelin {
namespace {

using test::TempDir;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of a stored upload, after its record.
std::string storedBytes(const StoredUpload& upload)
{
    // offset is where the payload begins in the upload's file, just after its record.
    return readFile(upload.file).substr(upload.offset);
}

std::string store(UploadStore& uploads, const std::string& bytes, const std::string& name)
{
    PendingUpload pending = uploads.begin();
    EXPECT_TRUE(pending.write(bytes.data(), bytes.size()));
    // All bytes go in one write, and commit returns the new identifier.
    return uploads.commit(pending, name);
}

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
    // Only the uploads and partial subfolders are listed, so the mark file and anything at the top
    // level are left out. Files ending in .lock in partial belong to instances, not uploads.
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

TEST(UploadId, IsUrlSafeAndFresh)
{
    std::set<std::string> seen;
    // 2000 draws with no repeat, each 16 characters from the URL-safe base64 alphabet.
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
    // The first four fail on length: 0, 5, 15 and 17 characters. The last three are exactly 16
    // characters and fail only on a slash or dots.
    for (const char* text : {"", "short", "AAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAA",
                             "AAAAAAAA/AAAAAAA", "../AAAAAAAAAAAAA", "AAAAAAAAAAAAAA.."}) {
        EXPECT_FALSE(isUploadId(text)) << text;
    }
}

TEST(UploadStore, KeepsBytesAndNameUnderTheIdentifier)
{
    TempDir dir;
    // The test never creates the data subfolder, so the store must make it; dir() reports the
    // folder it uses.
    UploadStore uploads(dir.path() / "data");
    // The explicit length keeps the embedded NUL that a C string would stop at, alongside CR LF
    // and boundary-like text that must come back unchanged.
    const std::string bytes("a\0b\r\n--boundary--\r\n", 20);
    const std::string id = store(uploads, bytes, "\xD0\xAF.bin");

    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "\xD0\xAF.bin");
    EXPECT_EQ(found->size, bytes.size());
    EXPECT_EQ(storedBytes(*found), bytes);
    // Only the stored upload remains; the file it streamed into is gone.
    EXPECT_EQ(held(uploads.dir()), (std::set<std::string>{"uploads/" + id}));
}

TEST(UploadStore, EmptyUploadIsKept)
{
    TempDir dir;
    UploadStore uploads(dir.path());
    const std::string id = store(uploads, "", "empty");
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 0u);
}

TEST(UploadStore, SurvivesARestart)
{
    TempDir dir;
    std::string id;
    {
        // This instance is destroyed at the closing brace, so the reopened one can learn of the
        // upload only from disk.
        UploadStore uploads(dir.path());
        id = store(uploads, "kept across restarts", "notes.txt");
    }
    UploadStore reopened(dir.path());
    const auto found = reopened.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "notes.txt");
    EXPECT_EQ(storedBytes(*found), "kept across restarts");
}

TEST(UploadStore, DroppedPendingUploadLeavesNothing)
{
    TempDir dir;
    UploadStore uploads(dir.path());
    {
        PendingUpload pending = uploads.begin();
        ASSERT_TRUE(pending.write("partial", 7));
        // While pending, the only thing held is its file under partial/. Dropping it at the brace
        // must remove that file.
        EXPECT_EQ(held(dir.path()).size(), 1u);
    }
    EXPECT_TRUE(held(dir.path()).empty());
}

TEST(UploadStore, RestartSweepsWhatADeadInstanceLeftAndNothingElse)
{
    TempDir dir;
    std::string kept;
    {
        UploadStore uploads(dir.path());
        kept = store(uploads, "whole", "whole.txt");
    }
    // A host killed mid-upload: its lock file, no longer locked, and its partial file; and
    // one whose lock file is already gone.
    const std::string dead = newUploadId();
    // The lock file exists but no live instance holds it. Its partial files are named with the
    // instance identifier, a dot, then an upload identifier.
    dir.write("partial/" + dead + ".lock", "");
    dir.write("partial/" + dead + "." + newUploadId(), "half an upload");
    // A partial file whose instance has no lock file at all is swept as well.
    dir.write("partial/" + newUploadId() + "." + newUploadId(), "another half");
    // Files the host did not make are never touched, wherever they are.
    dir.write("partial/README", "not ours");
    dir.write("uploads/notes.txt", "not ours either");
    dir.write("README", "not ours");

    UploadStore reopened(dir.path());
    // The dead instance's lock and both partial files are gone. The committed upload and every
    // foreign file stay.
    EXPECT_EQ(held(dir.path()),
              (std::set<std::string>{"uploads/" + kept, "uploads/notes.txt", "partial/README"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "README"));
    EXPECT_TRUE(reopened.find(kept));
}

TEST(UploadStore, LiveInstanceKeepsItsPartialFilesWhenAnotherStarts)
{
    TempDir dir;
    UploadStore first(dir.path());
    PendingUpload pending = first.begin();
    ASSERT_TRUE(pending.write("arriving", 8));

    // The second instance starts while the first holds its lock and a pending file, so its sweep
    // must leave that file alone.
    UploadStore second(dir.path());
    EXPECT_TRUE(std::filesystem::exists(pending.path()));
    const std::string id = first.commit(pending, "arrived.txt");
    // Either instance serves what the other stored.
    const auto found = second.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(storedBytes(*found), "arriving");
}

TEST(UploadStore, FolderWithForeignFilesIsRefusedAndLeftAlone)
{
    TempDir dir;
    const std::string id = newUploadId();
    // A bare identifier without a .meta record, a .part- file and a photo. None of these makes the
    // folder a host's, so construction must throw a Failure and change nothing.
    dir.write(id, "looks like an upload");
    dir.write(".part-" + newUploadId(), "looks like a partial file");
    dir.write("photo.jpg", "someone's photo");
    const std::set<std::string> before = entries(dir.path());
    try {
        UploadStore uploads(dir.path());
        ADD_FAILURE() << "a folder of foreign files was taken";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("not a tovelin-host's"), std::string::npos)
            << failure.what();
    }
    EXPECT_EQ(entries(dir.path()), before);
}

TEST(UploadStore, FolderOfAnEarlierHostIsTakenOverUnderTheSameLinks)
{
    TempDir dir;
    const std::string id = newUploadId();
    dir.write(id, "old bytes");
    // An upload in the earlier layout: bytes in <id> and a version 1 record in <id>.meta. The
    // store must serve it under the same identifier after moving it into its own layout.
    dir.write(id + ".meta", "tovelin-host upload 1\nsize=9\nname=\xD0\xAF old.txt\n");
    const std::string leftover = ".part-" + newUploadId();
    dir.write(leftover, "half");

    UploadStore uploads(dir.path());
    const auto found = uploads.find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "\xD0\xAF old.txt");
    EXPECT_EQ(storedBytes(*found), "old bytes");
    // Moved, not copied; what was not a finished upload is left where it was.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / id));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / (id + ".meta")));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / leftover));
}

TEST(UploadStore, EmptyFolderIsClaimedAndMarked)
{
    TempDir dir;
    {
        UploadStore uploads(dir.path());
    }
    // Opening the empty folder leaves this mark file behind.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / UploadStore::kMarkName));
    // Marked, it is reopened even with uploads in it.
    UploadStore uploads(dir.path());
    const std::string id = store(uploads, "x", "x");
    UploadStore again(dir.path());
    EXPECT_TRUE(again.find(id));
}

TEST(UploadStore, StoredUploadIsOneFileWithItsRecord)
{
    TempDir dir;
    UploadStore uploads(dir.path());
    const std::string id = store(uploads, "payload", "a.txt");
    const std::string raw = readFile(dir.path() / "uploads" / id);
    // The file holds exactly the kRecordBytes record followed by the 7 payload bytes.
    ASSERT_EQ(raw.size(), kRecordBytes + 7);
    EXPECT_EQ(raw.substr(kRecordBytes), "payload");
    const auto record = parseRecord(std::string_view(raw).substr(0, kRecordBytes));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "a.txt");
    EXPECT_EQ(record->size, 7u);
}

TEST(UploadStore, UnknownOrMalformedIdentifiersAreNotFound)
{
    TempDir dir;
    UploadStore uploads(dir.path() / "data");
    // secret sits one level above the store's data folder, so an identifier joined as a path would
    // reach it through ../secret.
    dir.write("secret", "outside the data folder");
    for (const std::string& id : {newUploadId(), std::string("../secret"), std::string(".."),
                                  std::string(""), std::string("/etc/passwd")}) {
        EXPECT_FALSE(uploads.find(id)) << id;
    }
}

TEST(UploadStore, DamagedRecordOrCutBytesAreReported)
{
    TempDir dir;
    UploadStore uploads(dir.path());
    const std::string cut = store(uploads, "0123456789", "ten.bin");
    // The file now holds only 4 of the 10 bytes its record promises, and find must throw rather
    // than serve it.
    std::filesystem::resize_file(dir.path() / "uploads" / cut, kRecordBytes + 4);
    EXPECT_THROW(uploads.find(cut), Failure);

    const std::string garbled = store(uploads, "abc", "abc.bin");
    // Emptied, then rewritten as a kRecordBytes block of x, which is no valid record, followed by
    // 3 payload bytes.
    std::filesystem::resize_file(dir.path() / "uploads" / garbled, 0);
    dir.write("uploads/" + garbled, std::string(kRecordBytes, 'x') + "abc");
    EXPECT_THROW(uploads.find(garbled), Failure);
}

TEST(UploadStore, UnusableFolderIsAFailure)
{
    TempDir dir;
    const std::string file = dir.write("plain-file", "x");
    // Both a path that is a plain file and a path below one must fail at construction.
    EXPECT_THROW(UploadStore(std::filesystem::path(file)), Failure);
    EXPECT_THROW(UploadStore(std::filesystem::path(file) / "below"), Failure);
}

} // namespace
} // namespace tovelin
