/*
 * A loopback test server that plays a prescribed script on each accepted connection: the nth
 * connection gets the nth script, and connections beyond the scripts are closed at once. An
 * acceptor thread polls the listening socket and starts a thread for each scripted connection.
 * Each of those threads keeps a ConnectionRecord of what it received, sent and saw, and publishes
 * a copy under the mutex after every step, waking waiters on m_changed. Tests wait with
 * waitFinished, waitSendBlocked or waitPeerClosed, then read records(). Destruction sets the stop
 * flag, which every loop checks at least every 10 ms, then joins all threads.
 */
#include "tests/exchange/scripted_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovelin::test {

namespace {

using Clock = std::chrono::steady_clock;
// Polls and sleeps are cut into slices this long, so a set stop flag is noticed within about 10
// ms.
constexpr std::chrono::milliseconds kSlice{10};
// No step may outlast this, whatever the client does.
constexpr std::chrono::seconds kStepLimit{30};
// Hold marks the client's sending as blocked once the count of unread bytes has stayed unchanged
// this long.
constexpr std::chrono::milliseconds kSendBlockedAfter{300};

// Owns one accepted descriptor and closes it on destruction unless release already did; every wait
// also ends when the server's stop flag is set.
class Connection
{
public:
    Connection(int fd, const std::atomic<bool>& stop) : m_fd(fd), m_stop(stop) {}
    ~Connection()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // Waits for the events; false when stopped, timed out or the socket is gone.
    bool waitFor(short events, short& revents, Clock::time_point deadline)
    {
        // Any reported event counts, including an error or hangup; callers learn of the failure
        // from the recv or send that follows.
        while (!m_stop.load() && Clock::now() < deadline) {
            pollfd entry{m_fd, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(kSlice.count()));
            if (ready > 0) {
                revents = entry.revents;
                return true;
            }
            // EINTR retries; a poll that times out returns 0 and loops until the deadline.
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
        return false;
    }

    // Reads what is there; 0 at the end of the stream or on any trouble.
    std::size_t readSome(ConnectionRecord& record, Clock::time_point deadline)
    {
        short revents = 0;
        if (!waitFor(POLLIN, revents, deadline)) {
            return 0;
        }
        char buffer[65536];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        // An orderly close (0) and an error (negative) both set peerClosed; a timeout or a stop in
        // waitFor does not.
        if (got <= 0) {
            record.peerClosed = true;
            return 0;
        }
        record.received.append(buffer, static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
    }

    // Returns true only when every byte went out; it returns false on stop, on the deadline or on
    // a send error. bytesSent also counts partial progress.
    bool sendAll(std::string_view bytes, ConnectionRecord& record, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            short revents = 0;
            if (!waitFor(POLLOUT, revents, deadline)) {
                return false;
            }
            const ssize_t sent =
                ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                record.peerClosed = true;
                return false;
            }
            record.bytesSent += static_cast<std::uint64_t>(sent);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Ends early when the stop flag is set.
    void sleepFor(std::chrono::milliseconds time)
    {
        const auto end = Clock::now() + time;
        while (!m_stop.load() && Clock::now() < end) {
            std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - Clock::now()));
        }
    }

    int fd() const { return m_fd; }
    // Setting -1 keeps the destructor from closing the descriptor twice and makes run skip the
    // remaining steps.
    void release()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    const std::atomic<bool>& m_stop;
};

// Returns the value of the first Content-Length line, matched case-insensitively, e.g.
// "Content-Length: 12" gives 12 (stoull skips the space). It returns 0 when there is no such line;
// a value without digits makes stoull throw std::invalid_argument.
std::size_t contentLength(const std::string& head)
{
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            end = head.size();
        }
        const std::string line = head.substr(start, end - start);
        constexpr std::string_view kName = "content-length:";
        // The length check requires at least one character after the colon.
        if (line.size() > kName.size() &&
            ::strncasecmp(line.c_str(), kName.data(), kName.size()) == 0) {
            return std::stoull(line.substr(kName.size()));
        }
        start = end + 2;
    }
    return 0;
}

} // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts, bool ipv6, int receiveBuffer)
    : m_scripts(std::move(scripts)), m_ipv6(ipv6)
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs the test process execs.
    m_listenFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        throw std::runtime_error("test server: no socket");
    }
    // Set before listen(): accepted connections take it over, window scaling included.
    if (receiveBuffer > 0) {
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address leaves the port at 0, so bind takes any free port; getsockname reads it
    // back below.
    int bound = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // A backlog of 16 pending connections.
    if (bound != 0 || ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("test server: cannot listen");
    }
    sockaddr_storage actual{};
    socklen_t length = sizeof actual;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&actual), &length);
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&actual)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&actual)->sin_port);
    // The acceptor starts last, once the port and the socket it polls are set.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first: it is the only thread that adds to m_threads, so the list no
// longer changes while it is walked.
ScriptedServer::~ScriptedServer()
{
    m_stop.store(true);
    m_acceptor.join();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    ::close(m_listenFd);
}

std::string ScriptedServer::url(const std::string& path) const
{
    return std::string("http://") + (m_ipv6 ? "[::1]" : "127.0.0.1") + ":" +
           std::to_string(m_port) + path;
}

void ScriptedServer::acceptLoop()
{
    while (!m_stop.load()) {
        pollfd entry{m_listenFd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(kSlice.count())) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The record slot is reserved under the lock before any thread starts. That makes the
        // index stable, and accepted() also counts the connections that were closed unscripted.
        std::size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = m_records.size();
            m_records.emplace_back();
        }
        if (index < m_scripts.size()) {
            m_threads.emplace_back([this, index, fd] { run(index, fd); });
        } else {
            ::close(fd);
        }
        m_changed.notify_all();
    }
}

void ScriptedServer::update(std::size_t index, const ConnectionRecord& record)
{
    {
        std::lock_guard lock(m_mutex);
        m_records[index] = record;
    }
    m_changed.notify_all();
}

void ScriptedServer::run(std::size_t index, int fd)
{
    Connection connection(fd, m_stop);
    ConnectionRecord record;
    // Steps run in order. After Close or Reset the descriptor is -1, which ends the script;
    // finished is set however the loop ends.
    for (const Step& step : m_scripts[index]) {
        if (m_stop.load() || connection.fd() < 0) {
            break;
        }
        const auto deadline = Clock::now() + kStepLimit;
        switch (step.kind) {
        case Step::Kind::ReadHead:
        case Step::Kind::ReadRequest: {
            // The search covers only bytes from this step on, so a head received in an earlier
            // step is not taken again.
            const std::size_t start = record.received.size();
            std::size_t headEnd = std::string::npos;
            while ((headEnd = record.received.find("\r\n\r\n", start)) == std::string::npos) {
                if (connection.readSome(record, deadline) == 0) {
                    break;
                }
            }
            if (step.kind == Step::Kind::ReadRequest && headEnd != std::string::npos) {
                // With start 0, a head whose blank line begins at 96 and Content-Length 10, wanted
                // is 96+4+10 = 110.
                const std::size_t wanted =
                    headEnd + 4 + contentLength(record.received.substr(start, headEnd - start));
                // One recv may take up to 64 KiB, so more than wanted can be read; the loop also
                // stops at the end of the stream or at the deadline.
                while (record.received.size() < wanted) {
                    if (connection.readSome(record, deadline) == 0) {
                        break;
                    }
                }
            }
            break;
        }
        case Step::Kind::Send:
            connection.sendAll(step.bytes, record, deadline);
            break;
        case Step::Kind::SendByteByByte:
            // Each byte is sent on its own and followed by step.pause; a failed send ends the
            // step.
            for (char c : step.bytes) {
                if (!connection.sendAll(std::string_view(&c, 1), record, deadline)) {
                    break;
                }
                connection.sleepFor(step.pause);
            }
            break;
        case Step::Kind::Pause:
            connection.sleepFor(step.pause);
            break;
        case Step::Kind::Close:
            // Orderly: our end first, then whatever the client still sends, then close.
            ::shutdown(connection.fd(), SHUT_WR);
            // Reads until the client closes or the deadline passes, so what it sent after our
            // shutdown is still recorded.
            while (connection.readSome(record, deadline) > 0) {
            }
            connection.release();
            break;
        case Step::Kind::Reset: {
            // Linger on with a zero timeout makes close reset the connection instead of sending an
            // orderly FIN.
            const linger abort{1, 0};
            ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            connection.release();
            break;
        }
        case Step::Kind::Hold: {
            // Waits out the whole step unless the client hangs up or the server stops, watching
            // meanwhile for a sender that has stalled.
            int unread = -1;
            auto unchangedSince = Clock::now();
            while (Clock::now() < deadline && !m_stop.load()) {
                short revents = 0;
                // POLLRDHUP, a Linux flag, reports the client's half-close; a hangup or error also
                // counts as closed.
                if (connection.waitFor(POLLRDHUP, revents, Clock::now() + kSlice) &&
                    (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    record.peerClosed = true;
                    break;
                }
                // Unread bytes that stay the same mean the client can send no more.
                int now = 0;
                ::ioctl(connection.fd(), FIONREAD, &now);
                // Any change restarts the 300 ms clock; sendBlocked is set only once, only with
                // bytes unread, and is published at once so waitSendBlocked can wake during the
                // step.
                if (now != unread) {
                    unread = now;
                    unchangedSince = Clock::now();
                } else if (unread > 0 && !record.sendBlocked &&
                           Clock::now() - unchangedSince >= kSendBlockedAfter) {
                    record.sendBlocked = true;
                    update(index, record);
                }
            }
            break;
        }
        case Step::Kind::Drain:
            while (connection.readSome(record, deadline) > 0) {
                // Keeps memory bounded: beyond 1 MiB, only the last 4096 received bytes are kept.
                if (record.received.size() > (std::size_t{1} << 20)) {
                    record.received.erase(0, record.received.size() - 4096);
                }
            }
            break;
        case Step::Kind::StreamForever:
            // Repeats the bytes until a send fails, the 30-second deadline passes or the server
            // stops.
            while (connection.sendAll(step.bytes, record, deadline)) {
            }
            break;
        }
        // Each step's result is published, so waiters see progress before the script ends.
        update(index, record);
    }
    record.finished = true;
    update(index, record);
}

bool ScriptedServer::waitFinished(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Counts finished records across all connections; the records of connections closed unscripted
    // never finish, so they never count toward the total.
    return m_changed.wait_for(lock, limit, [&] {
        std::size_t done = 0;
        for (const ConnectionRecord& record : m_records) {
            done += record.finished ? 1 : 0;
        }
        return done >= count;
    });
}

bool ScriptedServer::waitSendBlocked(std::size_t index, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Until that connection has been accepted, the index is out of range and the predicate stays
    // false.
    return m_changed.wait_for(
        lock, limit, [&] { return index < m_records.size() && m_records[index].sendBlocked; });
}

bool ScriptedServer::waitPeerClosed(std::size_t index, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, limit, [&] { return index < m_records.size() && m_records[index].peerClosed; });
}

std::vector<ConnectionRecord> ScriptedServer::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::size_t ScriptedServer::accepted() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

// Splits the part before the first blank line into lines, e.g. "GET / HTTP/1.1\r\nHost:
// a\r\n\r\nbody" gives {"GET / HTTP/1.1", "Host: a"}; an empty request gives one empty line.
std::vector<std::string> headLines(const std::string& request)
{
    std::vector<std::string> lines;
    const std::size_t end = request.find("\r\n\r\n");
    const std::string head = request.substr(0, end == std::string::npos ? request.size() : end);
    std::size_t start = 0;
    while (start <= head.size()) {
        std::size_t next = head.find("\r\n", start);
        if (next == std::string::npos) {
            next = head.size();
        }
        lines.push_back(head.substr(start, next - start));
        start = next + 2;
    }
    return lines;
}

// Everything after the first blank line; empty when there is none.
std::string bodyOf(const std::string& request)
{
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

} // namespace tovelin::test
