#pragma once

#include "base/file_handle.h"
#include "tests/support/connection_record.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovelin::test {

class ConnectionServer;

// One accepted connection as the server's part on it sees it: its socket, which the server
// owns, the record it keeps, and whether the server is going away.
class ServedConnection
{
public:
    ServedConnection(ConnectionServer& server, std::size_t index, int fd, ConnectionRecord record);

    std::size_t index() const { return m_index; }
    // The socket, -1 once closed.
    int fd() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    // The server is going away: every wait should end.
    bool stopping() const;
    ConnectionRecord& record() { return m_record; }
    // Lets the record as it stands be seen by records() and the waits.
    void publish();
    // Closes the socket now; after SO_LINGER {1, 0} that is a reset.
    void close();

private:
    ConnectionServer& m_server;
    std::size_t m_index;
    int m_fd;
    ConnectionRecord m_record;
};

struct ListenOptions
{
    // SO_RCVBUF of the accepted sockets, 0 for the system's.
    int receiveBuffer = 0;
    bool ipv6 = false;
    // Accept nothing and let the accept queue fill: new connections get no answer at all.
    bool neverAccept = false;
};

// What the loopback test servers share: a listener on loopback that gives every accepted
// connection a thread of its own to play the server's part, one record per connection, and
// bounded waits on those records. It owns every connection's socket: the part closes its
// socket through it, and the destructor wakes every part still waiting on one, joins them
// all and closes what is left.
class ConnectionServer
{
public:
    // The server's part on one connection, run on the connection's own thread. False when it
    // has none for this connection: the record then stays unfinished.
    using Part = std::function<bool(ServedConnection&)>;
    using Done = std::function<bool(const std::vector<ConnectionRecord>&)>;

    ConnectionServer(ListenOptions options, Part part);
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;
    ConnectionServer(ConnectionServer&&) = delete;
    ConnectionServer& operator=(ConnectionServer&&) = delete;

    std::uint16_t port() const { return m_port; }

    // Waits (bounded) until `done` holds for the records.
    bool waitUntil(std::chrono::milliseconds limit, const Done& done);
    // Waits (bounded) until `count` connections ran their parts to the end.
    bool waitFinished(std::size_t count, std::chrono::milliseconds limit);
    std::vector<ConnectionRecord> records() const;
    std::size_t accepted() const;

private:
    friend class ServedConnection;

    void acceptLoop();
    void run(std::size_t index, int fd);
    void publish(std::size_t index, const ConnectionRecord& record);
    void close(std::size_t index);

    Part m_part;
    FileHandle m_listener;
    std::vector<FileHandle> m_queueFillers;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ConnectionRecord> m_records;
    // Every connection's socket by index, closed here alone: the destructor's wake-up never
    // meets a descriptor number already reused.
    std::vector<FileHandle> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
    std::uint16_t m_port = 0;
};

} // namespace tovelin::test
