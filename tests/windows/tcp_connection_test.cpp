#include "tests/windows/under_wine.h"
#include "tests/windows/winsock_listener.h"
#include "upload/net/tcp_connection.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <winsock2.h>

namespace tovelin {
namespace {

using test::WinsockListener;
using Status = SocketOutcome::Status;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 10s;
constexpr int kWait = 5000;

struct Connected
{
    TcpConnection connection;
    WinsockHandle peer;
};

Connected connectTo(WinsockListener& listener)
{
    Cancellation cancel;
    SocketOutcome outcome;
    Connected c{TcpConnection::connect("127.0.0.1", listener.port(), kLimit, cancel, outcome), {}};
    EXPECT_EQ(outcome.status, Status::Done) << outcome.message;
    c.peer = listener.accept(kWait);
    EXPECT_TRUE(c.peer.valid());
    return c;
}

// Cancels from another thread after a while, as the window's stop does.
class LateCancel
{
public:
    explicit LateCancel(std::chrono::milliseconds after)
        : m_thread([this, after] {
              std::this_thread::sleep_for(after);
              m_cancel.cancel();
          })
    {
    }
    ~LateCancel() { m_thread.join(); }
    LateCancel(const LateCancel&) = delete;
    LateCancel& operator=(const LateCancel&) = delete;

    const Cancellation& cancellation() const { return m_cancel; }

private:
    Cancellation m_cancel;
    std::thread m_thread;
};

TEST(WinsockConnection, FailuresCarryTheSystemsOwnNumbers)
{
    WinsockListener notListening(false);
    const struct
    {
        const char* what;
        std::string host;
        std::uint16_t port;
        const char* message;
    } cases[] = {
        {"refused", "127.0.0.1", notListening.port(),
         "Socket Error # 10061\r\nConnection refused."},
        {"unknown host", "no-such-host.invalid", 80, "Socket Error # 11001\r\nHost not found."},
    };
    for (const auto& c : cases) {
        Cancellation cancel;
        SocketOutcome outcome;
        const TcpConnection connection =
            TcpConnection::connect(c.host, c.port, kLimit, cancel, outcome);
        EXPECT_FALSE(connection.isOpen()) << c.what;
        EXPECT_EQ(outcome.status, Status::Failed) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
    }
}

TEST(WinsockConnection, CarriesBytesBothWaysUntilThePeerCloses)
{
    WinsockListener listener;
    Connected c = connectTo(listener);
    Cancellation cancel;

    const std::string request = "POST /upload/ HTTP/1.0\r\n\r\n";
    // A free socket takes a small block in one send call.
    const SocketOutcome sent = c.connection.sendSome(request.data(), request.size(), cancel);
    EXPECT_EQ(sent.status, Status::Done);
    EXPECT_EQ(sent.bytes, request.size());
    EXPECT_EQ(test::receiveUpTo(c.peer, request.size(), kWait), request);

    const std::string reply = "HTTP/1.1 302 Found\r\n";
    ASSERT_EQ(::send(c.peer.get(), reply.data(), static_cast<int>(reply.size()), 0),
              static_cast<int>(reply.size()));
    std::string got;
    while (got.size() < reply.size()) {
        ASSERT_EQ(c.connection.waitReadable(kLimit, cancel).status, Status::Done);
        char buffer[64];
        const SocketOutcome received = c.connection.receiveSome(buffer, sizeof buffer);
        ASSERT_EQ(received.status, Status::Done);
        got.append(buffer, received.bytes);
    }
    EXPECT_EQ(got, reply);

    c.peer.reset();
    ASSERT_EQ(c.connection.waitReadable(kLimit, cancel).status, Status::Done);
    char buffer[64];
    EXPECT_EQ(c.connection.receiveSome(buffer, sizeof buffer).status, Status::Closed);
}

TEST(WinsockConnection, AWaitForDataEndsAtItsLimit)
{
    WinsockListener listener;
    Connected c = connectTo(listener);
    Cancellation cancel;
    EXPECT_EQ(c.connection.waitReadable(200ms, cancel).status, Status::TimedOut);
    char buffer[16];
    EXPECT_EQ(c.connection.receiveSome(buffer, sizeof buffer).status, Status::TimedOut);
}

TEST(WinsockConnection, ACancelEndsAWaitWithoutLimit)
{
    WinsockListener listener;
    Connected c = connectTo(listener);
    const LateCancel late(150ms);
    EXPECT_EQ(c.connection.waitReadable(std::nullopt, late.cancellation()).status,
              Status::Cancelled);
}

TEST(WinsockConnection, ACancelEndsASendThePeerDoesNotRead)
{
    WinsockListener listener;
    Connected c = connectTo(listener);
    // Far more than the two sides' socket buffers hold: the send must come to wait.
    const std::vector<char> block(std::size_t{64} << 20, 'x');
    const LateCancel late(300ms);
    std::size_t taken = 0;
    SocketOutcome sent;
    while (taken < block.size()) {
        sent =
            c.connection.sendSome(block.data() + taken, block.size() - taken, late.cancellation());
        if (sent.status != Status::Done) {
            break;
        }
        taken += sent.bytes;
    }
    EXPECT_EQ(sent.status, Status::Cancelled);
    EXPECT_GT(taken, 0U);
    EXPECT_LT(taken, block.size());
}

TEST(WinsockConnection, CloseEndsTheConnectionCleanly)
{
    WinsockListener listener;
    Connected pair = connectTo(listener);
    pair.connection.close();
    EXPECT_FALSE(pair.connection.isOpen());
    EXPECT_EQ(test::receiveError(pair.peer, kWait), 0);
}

TEST(WinsockConnection, AbortResetsTheConnection)
{
    if (test::underWine()) {
        // Wine closes a socket gracefully even with a zero linger; Windows resets it.
        GTEST_SKIP() << "Wine does not reset on a zero-linger close";
    }
    WinsockListener listener;
    Connected pair = connectTo(listener);
    pair.connection.abort();
    EXPECT_FALSE(pair.connection.isOpen());
    EXPECT_EQ(test::receiveError(pair.peer, kWait), WSAECONNRESET);
}

} // namespace
} // namespace tovelin
