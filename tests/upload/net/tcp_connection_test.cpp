// The plain connection's sending straight from a file (sendfile): the exact bytes from the
// offset, the end of the file, and a peer that went away, which must be a failure with the
// socket error's text, never a signal that ends the program.
#include "base/file_handle.h"
#include "tests/support/loopback_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_dir.h"
#include "upload/net/tcp_connection.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace tovelin {
namespace {

using namespace std::chrono_literals;
using Status = SocketOutcome::Status;

TcpConnection connectTo(const test::LoopbackServer& server)
{
    const Cancellation never;
    SocketOutcome outcome;
    TcpConnection connection =
        TcpConnection::connect("127.0.0.1", server.port(), 5s, never, outcome);
    EXPECT_EQ(outcome.status, Status::Done) << outcome.message;
    return connection;
}

class FileSending : public testing::Test
{
protected:
    FileHandle open(const std::string& content)
    {
        const std::string path = m_folder.write("sent.bin", content);
        FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(file.valid());
        return file;
    }

    test::TempDir m_folder;
    Cancellation m_never;
};

TEST_F(FileSending, SendsTheFilesBytesFromTheOffsetAndNoneAfterItsEnd)
{
    const std::string content = test::patternedBytes(300000);
    const FileHandle file = open(content);
    test::LoopbackServer server({{test::Step::drain()}});
    TcpConnection connection = connectTo(server);
    ASSERT_TRUE(connection.sendCallsFromFiles());

    constexpr std::int64_t kFrom = 1234;
    constexpr std::size_t kCount = 200000;
    std::size_t sent = 0;
    while (sent < kCount) {
        const SocketOutcome one = connection.sendSomeFromFile(
            file.get(), kFrom + static_cast<std::int64_t>(sent), kCount - sent, m_never);
        ASSERT_EQ(one.status, Status::Done) << one.message;
        ASSERT_GT(one.bytes, 0U);
        sent += one.bytes;
    }
    const SocketOutcome past = connection.sendSomeFromFile(
        file.get(), static_cast<std::int64_t>(content.size()), 100, m_never);
    EXPECT_EQ(past.status, Status::Done);
    EXPECT_EQ(past.bytes, 0U);
    connection.close();

    ASSERT_TRUE(server.waitFinished(1));
    EXPECT_EQ(server.records()[0].received, content.substr(kFrom, kCount));
}

TEST_F(FileSending, APeerThatWentAwayIsASocketError)
{
    const FileHandle file = open(test::patternedBytes(std::size_t{8} << 20));
    test::LoopbackServer server({{test::Step::reset()}});
    TcpConnection connection = connectTo(server);
    ASSERT_TRUE(server.waitFinished(1));

    // The first calls may still be taken before the reset arrives; the file is far larger
    // than what the socket holds, so a call meets it.
    SocketOutcome one;
    std::int64_t offset = 0;
    do {
        one = connection.sendSomeFromFile(file.get(), offset, 65536, m_never);
        offset += static_cast<std::int64_t>(one.bytes);
    } while (one.status == Status::Done && one.bytes > 0);
    EXPECT_EQ(one.status, Status::Failed);
    EXPECT_TRUE(one.message == "Socket Error # 10054\r\nConnection reset by peer." ||
                one.message == "Socket Error # 10058\r\nCannot send or receive after socket "
                               "is closed.")
        << one.message;
    // Once the reset is known, a send call meets a closed socket (EPIPE): the system would
    // end the program with SIGPIPE unless the call keeps it away.
    const SocketOutcome again = connection.sendSomeFromFile(file.get(), offset, 65536, m_never);
    EXPECT_EQ(again.status, Status::Failed);
    EXPECT_EQ(again.message,
              "Socket Error # 10058\r\nCannot send or receive after socket is closed.");
}

} // namespace
} // namespace tovelin
