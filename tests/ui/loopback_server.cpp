#include "tests/ui/loopback_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tovelin::test {

namespace {

constexpr int kPollSliceMs = 20;
// Unread bytes that stay the same this long mean the client can send no more.
constexpr std::chrono::milliseconds kSendBlockedAfter{300};

} // namespace

// Returns true as soon as data or an end of stream can be read; a poll timeout only loops back to
// the stopping check.
bool Peer::waitReadable()
{
    while (!m_stopping.load()) {
        pollfd descriptor{m_socket.get(), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, kPollSliceMs);
        if (ready > 0) {
            return true;
        }
        // An interrupted poll is retried; any other error ends the wait as though the server had
        // stopped.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

std::string Peer::readHead()
{
    std::string head;
    char buffer[4096];
    while (true) {
        // Bytes left over from an earlier read are searched first, so a head that has already
        // arrived is returned without touching the socket.
        const auto end = m_buffered.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = m_buffered.substr(0, end + 4);
            // Only the head and its blank line are taken; the start of the body stays buffered for
            // readRequest. Example: with "POST ...\r\n\r\nab" buffered, the head is returned and
            // "ab" is left.
            m_buffered.erase(0, end + 4);
            return head;
        }
        if (!waitReadable()) {
            // An empty string means failure: a stop, a close or an error came before the blank
            // line.
            return {};
        }
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return {};
        }
        m_buffered.append(buffer, static_cast<std::size_t>(got));
    }
}

Peer::Request Peer::readRequest(std::size_t slice, std::chrono::milliseconds pause)
{
    Request request;
    request.head = readHead();
    if (request.head.empty()) {
        return request;
    }
    // Without a Content-Length the body counts as empty, and the request is complete at once.
    std::int64_t length = 0;
    const auto at = request.head.find("Content-Length:");
    if (at != std::string::npos) {
        // The match is case-sensitive. 15 is the length of the header name with its colon, and
        // stoll skips the space before the digits.
        length = std::stoll(request.head.substr(at + 15));
    }
    // Body bytes that arrived with the head count toward the length and are then dropped; after
    // this the loop only counts what it receives.
    request.bodyBytes = static_cast<std::int64_t>(m_buffered.size());
    m_buffered.clear();
    std::string buffer(slice, '\0');
    while (request.bodyBytes < length) {
        if (!waitReadable()) {
            return request;
        }
        const ssize_t got = ::recv(m_socket.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            return request;
        }
        request.bodyBytes += got;
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
    request.complete = true;
    return request;
}

bool Peer::writeAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the whole test process.
        const ssize_t put =
            ::send(m_socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

bool Peer::waitForClientClose()
{
    char buffer[65536];
    while (waitReadable()) {
        // Data is read and dropped. Both recv returning 0 on an orderly close and an error end the
        // wait with true.
        const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            return true;
        }
    }
    return false;
}

bool Peer::stopReading(std::atomic<bool>& sendBlocked)
{
    // Starts at -1, so the first FIONREAD reading always counts as a change and starts the clock.
    int unread = -1;
    auto unchangedSince = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        // Only POLLRDHUP is requested, not POLLIN, so queued data does not wake the poll; POLLHUP
        // and POLLERR are reported anyway.
        pollfd descriptor{m_socket.get(), POLLRDHUP, 0};
        const int ready = ::poll(&descriptor, 1, kPollSliceMs);
        if (ready > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return true;
        }
        // FIONREAD gives the count of queued, unread bytes. A count stuck above zero for
        // kSendBlockedAfter means the small buffers are full and the sender is stalled.
        int now = 0;
        ::ioctl(m_socket.get(), FIONREAD, &now);
        if (now != unread) {
            unread = now;
            unchangedSince = std::chrono::steady_clock::now();
        } else if (unread > 0 &&
                   std::chrono::steady_clock::now() - unchangedSince >= kSendBlockedAfter) {
            // Set here and never cleared, so the caller sees it stay true once the send has
            // stalled.
            sendBlocked = true;
        }
    }
    return false;
}

void Peer::hang()
{
    while (!m_stopping.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
    }
}

LoopbackServer::LoopbackServer(Handler handler, int receiveBuffer) : m_handler(std::move(handler))
{
    m_listener = FileHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_listener.valid()) {
        throw std::runtime_error(std::strerror(errno));
    }
    // Set before listen(): accepted connections take it over, window scaling included.
    if (receiveBuffer > 0 && ::setsockopt(m_listener.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                                          sizeof receiveBuffer) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    // Zeroed, so the port is 0 and bind lets the system choose one; getsockname then reads the
    // chosen port back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener.get(), 16) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // A failure in any of the three calls throws with the system's error text, before the
        // accept thread exists.
        throw std::runtime_error(std::strerror(errno));
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread(&LoopbackServer::acceptLoop, this);
}

LoopbackServer::~LoopbackServer()
{
    // The flag goes up first so every poll loop ends within a slice. The acceptor is joined before
    // taking the lock, so it cannot add a thread while the list is walked.
    m_stopping.store(true);
    m_acceptor.join();
    const std::lock_guard lock(m_mutex);
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void LoopbackServer::acceptLoop()
{
    while (!m_stopping.load()) {
        pollfd descriptor{m_listener.get(), POLLIN, 0};
        // A timeout or a poll error just loops, so the stopping flag is rechecked every slice.
        if (::poll(&descriptor, 1, kPollSliceMs) <= 0) {
            continue;
        }
        FileHandle connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            continue;
        }
        // fetch_add numbers connections from 0 in accept order; connections() reads the same
        // counter.
        const int index = m_connections.fetch_add(1);
        const std::lock_guard lock(m_mutex);
        // mutable lets the lambda move its captured socket into the Peer, which owns it from then
        // on.
        m_threads.emplace_back([this, index, socket = std::move(connection)]() mutable {
            Peer peer(std::move(socket), m_stopping);
            m_handler(peer, index);
        });
    }
}

std::string reply(const std::string& statusLine, const std::string& headers,
                  const std::string& body)
{
    // Content-Length is always taken from the body, and each extra header line must already end in
    // CRLF. Example: the status line HTTP/1.1 200 OK with nothing else gives that line, CRLF,
    // Content-Length: 0, then a blank line.
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace tovelin::test
