/*
 * Runs a loopback TCP listener whose acceptor thread polls in 10 ms slices so it notices m_stop.
 * Under m_mutex it adds one record and one socket per accepted connection at the same index, then
 * starts a thread that plays the part with its own copy of the record. The part copies that record
 * back through publish(), and each change wakes waiters on m_changed. The destructor stops the
 * acceptor, shuts down reading on the open sockets and joins the part threads.
 */
#include "tests/support/connection_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <utility>

namespace tovelin::test {

namespace {

using Clock = std::chrono::steady_clock;
// How long the acceptor waits for a caller before it looks at the stop again.
constexpr std::chrono::milliseconds kAcceptSlice{10};

} // namespace

// Holds a reference to the server, so it must not outlive it; run() keeps it on the part's thread,
// which the destructor joins.
ServedConnection::ServedConnection(ConnectionServer& server, std::size_t index, int fd,
                                   ConnectionRecord record)
    : m_server(server), m_index(index), m_fd(fd), m_record(std::move(record))
{
}

bool ServedConnection::stopping() const
{
    return m_server.m_stop.load();
}

void ServedConnection::publish()
{
    m_server.publish(m_index, m_record);
}

// The socket itself is reset by the server under its lock; fd -1 makes open() false from then on.
void ServedConnection::close()
{
    m_server.close(m_index);
    m_fd = -1;
}

ConnectionServer::ConnectionServer(ListenOptions options, Part part) : m_part(std::move(part))
{
    const int family = options.ipv6 ? AF_INET6 : AF_INET;
    m_listener = FileHandle(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_listener.valid()) {
        throw std::runtime_error("test server: no socket");
    }
    const int on = 1;
    ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (options.receiveBuffer > 0) {
        // Set before listen() so the accepted sockets start with it.
        ::setsockopt(m_listener.get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                     sizeof options.receiveBuffer);
    }
    // The zeroed address leaves port 0, so bind picks a free port, and getsockname below reads it
    // back.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (options.ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener.get(), options.neverAccept ? 0 : 16) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test server: cannot listen");
    }
    m_port = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                : reinterpret_cast<sockaddr_in&>(address).sin_port);
    // Eight non-blocking connects fill the queue, and their results are ignored because a
    // non-blocking connect usually returns EINPROGRESS. No acceptor thread starts, so the
    // destructor finds nothing to join.
    if (options.neverAccept) {
        constexpr int kFillers = 8;
        m_queueFillers.reserve(kFillers);
        for (int i = 0; i < kFillers; ++i) {
            FileHandle filler(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            (void)::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), length);
            m_queueFillers.push_back(std::move(filler));
        }
        // Lets the kernel settle the queued handshakes before a test connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ConnectionServer::~ConnectionServer()
{
    // The acceptor is joined first because it alone appends to m_threads. After the join that
    // vector can no longer grow while the joins below walk it.
    m_stop.store(true);
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    {
        // A part blocked in a read wakes to an end of stream. Nothing goes on the wire: the
        // peer sees only the close that follows when the part ends.
        const std::lock_guard lock(m_mutex);
        for (const FileHandle& socket : m_sockets) {
            if (socket.valid()) {
                ::shutdown(socket.get(), SHUT_RD);
            }
        }
    }
    // Each part wakes, closes its socket through close() and publishes before its thread ends.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void ConnectionServer::acceptLoop()
{
    while (!m_stop.load()) {
        pollfd entry{m_listener.get(), POLLIN, 0};
        // On a timeout or error, the loop only goes round again to check the stop flag.
        if (::poll(&entry, 1, static_cast<int>(kAcceptSlice.count())) <= 0) {
            continue;
        }
        FileHandle socket(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) {
            continue;
        }
        // The number is taken before the handle moves into m_sockets, which owns it from then on.
        const int fd = socket.get();
        std::size_t index = 0;
        {
            const std::lock_guard lock(m_mutex);
            // The records and the sockets always grow together under the lock, so one index names
            // the same connection in both.
            index = m_records.size();
            m_records.emplace_back().acceptedAt = Clock::now();
            m_sockets.push_back(std::move(socket));
        }
        m_threads.emplace_back([this, index, fd] { run(index, fd); });
        m_changed.notify_all();
    }
}

// The record is copied under the lock because m_records may reallocate as the acceptor appends.
// finished is set only after the socket is closed, so a waiter that sees it can count on the
// close.
void ConnectionServer::run(std::size_t index, int fd)
{
    ConnectionRecord record;
    {
        const std::lock_guard lock(m_mutex);
        record = m_records[index];
    }
    ServedConnection connection(*this, index, fd, std::move(record));
    const bool played = m_part(connection);
    connection.close();
    connection.record().finished = played;
    connection.publish();
}

void ConnectionServer::publish(std::size_t index, const ConnectionRecord& record)
{
    {
        const std::lock_guard lock(m_mutex);
        m_records[index] = record;
    }
    m_changed.notify_all();
}

void ConnectionServer::close(std::size_t index)
{
    const std::lock_guard lock(m_mutex);
    m_sockets[index].reset();
}

bool ConnectionServer::waitUntil(std::chrono::milliseconds limit, const Done& done)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked first and then again on each notification, always under the lock.
    // The result is the predicate's last value, so false means the limit ran out.
    return m_changed.wait_for(lock, limit, [&] { return done(m_records); });
}

bool ConnectionServer::waitFinished(std::size_t count, std::chrono::milliseconds limit)
{
    // Counts the records marked finished and succeeds once there are at least count of them.
    return waitUntil(limit, [count](const std::vector<ConnectionRecord>& records) {
        return static_cast<std::size_t>(std::count_if(
                   records.begin(), records.end(),
                   [](const ConnectionRecord& record) { return record.finished; })) >= count;
    });
}

// Returns a copy, so the caller can read it without holding the lock.
std::vector<ConnectionRecord> ConnectionServer::records() const
{
    const std::lock_guard lock(m_mutex);
    return m_records;
}

std::size_t ConnectionServer::accepted() const
{
    const std::lock_guard lock(m_mutex);
    return m_records.size();
}

} // namespace tovelin::test
