#include "app/instance_channel.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include <QLocalSocket>
#include <QSignalSpy>

namespace tovelin {
namespace {

using Start = InstanceChannel::Start;

// A later start, on a thread of its own: it waits for the answer that the running instance
// gives from this thread's loop.
class LaterStart
{
public:
    LaterStart(const QString& name, const QString& file)
        : m_thread([this, name, file] {
              m_result = InstanceChannel(name).start(file);
              m_done = true;
          })
    {
    }
    ~LaterStart() { m_thread.join(); }
    LaterStart(const LaterStart&) = delete;
    LaterStart& operator=(const LaterStart&) = delete;

    bool done() const { return m_done; }
    Start result() const { return m_result; }

private:
    std::atomic<bool> m_done = false;
    std::atomic<Start> m_result = Start::First;
    std::thread m_thread;
};

TEST(InstanceChannelTest, HandsAnyPathOverWhileBadClientsAreDropped)
{
    const test::TempDir folder;
    const QString name = QString::fromStdString((folder.path() / "channel").string());
    InstanceChannel running(name);
    ASSERT_EQ(running.start(QStringLiteral("/first")), Start::First);
    QSignalSpy handed(&running, &InstanceChannel::fileHandedOver);

    // One that says nothing, and one that never ends its request.
    QLocalSocket silent;
    silent.connectToServer(name);
    ASSERT_TRUE(silent.waitForConnected(5000));
    QLocalSocket flood;
    flood.connectToServer(name);
    ASSERT_TRUE(flood.waitForConnected(5000));
    flood.write(QByteArray(qsizetype{100} * 1024, 'a'));
    // Dropped for its length, well before the idle limit would drop it.
    EXPECT_TRUE(test::waitFor([&] { return flood.state() == QLocalSocket::UnconnectedState; },
                              std::chrono::seconds(5)));

    // Meanwhile a later start is served, a name with a line break and Cyrillic included.
    const QString odd = QStringLiteral("/tmp/отчёт\nвторой %41.txt");
    {
        const LaterStart later(name, odd);
        ASSERT_TRUE(test::waitFor([&] { return later.done(); }));
        EXPECT_EQ(later.result(), Start::HandedOver);
    }
    ASSERT_TRUE(test::waitFor([&] { return handed.count() == 1; }));
    EXPECT_EQ(handed.front().front().toString(), odd);
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
}

} // namespace
} // namespace tovelin
