/*
 * Holds the behaviour tests that every UploadStore kind is run against, parameterised by StoreKind
 * so each test builds a fresh store in its own TempDir. Bytes go in through commit, which streams
 * them in pieces into a writer from begin() and commits them under a name. They come back through
 * read, which drains a ranged stream from find() in fixed-size blocks. The cases cover the round
 * trip, exact ranges, empty uploads, abandoned writers, the stored byte count, bad identifiers and
 * concurrent commits.
 */
#include "tests/host/upload_store_contract.h"

#include "host/upload_id.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tovelin::test {
namespace {

// Every byte value in an order no block size lines up with.
std::string commit(UploadStore& store, const std::string& bytes, const std::string& name,
                   std::size_t piece = 4096)
{
    const std::unique_ptr<UploadWriter> writer = store.begin();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // Pieces are cut from the front and the last may be short. With 300,001 bytes in 7000-byte
        // pieces there are 42 full pieces and a final one of 6001.
        const std::size_t length = std::min(piece, bytes.size() - at);
        EXPECT_TRUE(writer->write(bytes.data() + at, length));
    }
    // The writer must report the total written before commit, and commit returns the identifier
    // that find takes.
    EXPECT_EQ(writer->size(), bytes.size());
    return writer->commit(name);
}

std::string read(const StoredUpload& upload, std::uint64_t first, std::uint64_t length,
                 std::size_t block)
{
    const std::unique_ptr<ByteStream> stream = upload.content->range(first, length);
    std::string bytes;
    std::string room(block, '\0');
    // Reading stops only when the stream returns 0, and only the count actually got is appended. A
    // block larger than what remains, or a zero-length range, therefore reads correctly.
    while (const std::size_t got = stream->read(room.data(), room.size())) {
        bytes.append(room.data(), got);
    }
    return bytes;
}

TEST_P(UploadStoreContract, ACommittedUploadIsFoundWithItsNameSizeAndBytes)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    const std::string bytes = patternedBytes(300'001);
    const std::string id = commit(*store, bytes, "\xD0\xAF \"quoted\".bin", 7000);
    EXPECT_TRUE(isUploadId(id)) << id;
    const std::optional<StoredUpload> found = store->find(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "\xD0\xAF \"quoted\".bin");
    EXPECT_EQ(found->size, bytes.size());
    EXPECT_EQ(read(*found, 0, bytes.size(), 65536), bytes);
}

TEST_P(UploadStoreContract, RangesReadExactlyTheirBytes)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    const std::string bytes = patternedBytes(100'000);
    const std::optional<StoredUpload> found = store->find(commit(*store, bytes, "r.bin"));
    ASSERT_TRUE(found);
    struct Case
    {
        std::uint64_t first;
        std::uint64_t length;
        std::size_t block;
    };
    // Covers the first and last single bytes and a span not aligned to its 4096 block. It also
    // covers the whole upload in 1000-byte blocks, an empty range in the middle, and all but the
    // two end bytes.
    for (const Case& c : {Case{0, 1, 16}, Case{99'999, 1, 16}, Case{12'345, 54'321, 4096},
                          Case{0, 100'000, 1000}, Case{50'000, 0, 16}, Case{1, 99'998, 65536}}) {
        EXPECT_EQ(read(*found, c.first, c.length, c.block), bytes.substr(c.first, c.length))
            << c.first << "+" << c.length;
    }
}

TEST_P(UploadStoreContract, AnEmptyUploadIsKept)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    const std::optional<StoredUpload> found = store->find(commit(*store, "", "empty"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 0u);
    EXPECT_EQ(read(*found, 0, 0, 16), "");
}

TEST_P(UploadStoreContract, AnAbandonedUploadLeavesNothingBehind)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    // Taken before the writer exists, so the check is relative to whatever the new store already
    // counts.
    const std::uint64_t before = store->storedBytes();
    {
        const std::unique_ptr<UploadWriter> writer = store->begin();
        const std::string bytes = patternedBytes(200'000);
        ASSERT_TRUE(writer->write(bytes.data(), bytes.size()));
    }
    // The writer was destroyed without commit at the closing brace. Its bytes must then be gone
    // from both the count and what removeExpired finds.
    EXPECT_EQ(store->storedBytes(), before);
    EXPECT_EQ(store->removeExpired(), 0u);
}

TEST_P(UploadStoreContract, StoredBytesCountEveryCommittedUpload)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    const std::uint64_t before = store->storedBytes();
    commit(*store, patternedBytes(10'000), "a");
    commit(*store, patternedBytes(20'000), "b");
    // At least rather than equal, leaving room for a store that counts more than the payload
    // bytes.
    EXPECT_GE(store->storedBytes(), before + 30'000);
}

TEST_P(UploadStoreContract, UnknownAndMalformedIdentifiersAreNotFound)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    commit(*store, "x", "x");
    // A well-formed identifier never committed, an empty one, two path climbs and a 300-character
    // one must all come back empty; a throw would also fail the test.
    for (const std::string& id : {newUploadId(), std::string(""), std::string(".."),
                                  std::string("../../etc/passwd"), std::string(300, 'A')}) {
        EXPECT_FALSE(store->find(id)) << id;
    }
}

TEST_P(UploadStoreContract, UploadsFromManyThreadsAtOnceGetTheirOwnIdentifiers)
{
    TempDir scratch;
    const std::unique_ptr<UploadStore> store = GetParam().make(scratch.path());
    constexpr int kThreads = 8;
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot of ids, so no lock is needed. The joins below order
        // those writes before the checks.
        threads.emplace_back([&, i] {
            // Sizes differ by thread, so bytes served under another thread's identifier would fail
            // the comparison below.
            ids[i] = commit(*store, patternedBytes(50'000 + i), "t" + std::to_string(i));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        const std::optional<StoredUpload> found = store->find(ids[i]);
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->name, "t" + std::to_string(i));
        EXPECT_EQ(read(*found, 0, found->size, 65536), patternedBytes(50'000 + i));
    }
}

} // namespace
} // namespace tovelin::test
