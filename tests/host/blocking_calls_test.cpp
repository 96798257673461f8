#include "host/host_server.h"
#include "host/store/folder_store.h"
#include "tests/host/raw_http.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using test::LoopbackConnection;
using test::TempDir;

// A store across a slow network, as far as the server can tell: finding an upload waits
// until the test lets it go on. Everything else is the folder's.
class StallingStore final : public UploadStore
{
public:
    explicit StallingStore(const std::filesystem::path& dir) : m_folder(dir) {}

    std::unique_ptr<UploadWriter> begin() override { return m_folder.begin(); }
    std::optional<StoredUpload> find(std::string_view id) const override
    {
        std::unique_lock lock(m_mutex);
        m_stalled = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return m_folder.find(id);
    }
    std::size_t removeExpired() override { return m_folder.removeExpired(); }
    std::uint64_t storedBytes() const override { return m_folder.storedBytes(); }
    std::string where() const override { return m_folder.where(); }

    bool waitUntilStalled(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, wait, [this] { return m_stalled; });
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    FolderStore m_folder;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_stalled = false;
    bool m_released = false;
};

TEST(BlockingCalls, AStoreThatStallsHoldsUpOnlyTheRequestWaitingForIt)
{
    TempDir dir;
    StallingStore store(dir.path());
    std::string id;
    {
        const std::unique_ptr<UploadWriter> writer = store.begin();
        ASSERT_TRUE(writer->write("slow bytes", 10));
        id = writer->commit("slow.txt");
    }
    ServerSettings settings;
    // One thread serves every connection: a store call made on it would stop them all.
    settings.threads = 1;
    HostServer server(store, settings);
    server.bind({"127.0.0.1"}, 0);
    server.start();
    // Whatever fails below, the stalled call ends before the server is stopped.
    const std::unique_ptr<StallingStore, void (*)(StallingStore*)> releaseAtEnd(
        &store, [](StallingStore* stalled) { stalled->release(); });

    LoopbackConnection waiting("127.0.0.1", server.port());
    ASSERT_TRUE(waiting.send("GET /" + id + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(store.waitUntilStalled(10s));

    const test::RawReply page = test::exchange(server.port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(waiting.readable(0ms)) << "the stalled download answered early";

    store.release();
    const test::RawReply download = test::parseReply(waiting.receiveAll(10s));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, "slow bytes");
}

} // namespace
} // namespace tovelin
