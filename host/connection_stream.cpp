/*
 * Wraps an accepted non-blocking socket, plain or TLS through OpenSSL, as a blocking stream whose
 * every wait for readiness goes through wait(), so the connection's time rules can end it. Until
 * headDone() each wait is bounded by one head deadline fixed at construction. After it, account()
 * records bytes moved in either direction into kSlots rotating one-slot-per-interval counters, and
 * rateHolds() sums the latest window before each poll. Any I/O failure sets m_broken, after which
 * reads and writes return -1 at once and finish() skips its orderly close.
 */
#include "host/connection_stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace tovelin {
namespace {

// The size of the read buffer and of finish()'s drain sink; reads of at least this size bypass the
// buffer.
constexpr std::size_t kReadBuffer = 4096;
// After the head, poll wakes at least this often so the rate is checked again even while nothing
// arrives.
constexpr int kRateCheckMs = 1000;
// Caps the bytes finish() drains, so a fast sender cannot keep it reading until lingerTime ends.
constexpr std::size_t kLingerBytes = std::size_t{1} << 20;

// For an unknown address family the port is left as it was and ip becomes empty, since text starts
// zeroed.
void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// Clamped to 0..60000 so the value fits poll's int timeout; a passed deadline gives 0 and poll
// returns at once.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(
        std::clamp<std::int64_t>(left.count(), 0, std::int64_t{kRateCheckMs} * 60));
}

} // namespace

// The head deadline starts here, so the TLS handshake and the request head share one headTime
// budget. Partial writes let SSL_write report progress that write() counts chunk by chunk.
ConnectionStream::ConnectionStream(int fd, SslPointer ssl, const ConnectionRules& rules)
    : m_fd(fd), m_ssl(std::move(ssl)), m_rules(rules),
      m_headDeadline(Clock::now() + rules.headTime), m_buffer(kReadBuffer)
{
    if (m_ssl) {
        SSL_set_fd(m_ssl.get(), fd);
        SSL_set_mode(m_ssl.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
}

// Errors are cleared before each SSL_accept so SSL_get_error reads only this call's failure.
// Without TLS the loop never runs and the result is !m_broken.
bool ConnectionStream::handshake()
{
    while (m_ssl && !m_broken) {
        ERR_clear_error();
        const int result = SSL_accept(m_ssl.get());
        if (result == 1) {
            return true;
        }
        const int error = SSL_get_error(m_ssl.get(), result);
        // Any error other than a wanted read or write, or a wait the rules refuse, ends the
        // handshake as broken.
        if (error == SSL_ERROR_WANT_READ    ? !wait(POLLIN)
            : error == SSL_ERROR_WANT_WRITE ? !wait(POLLOUT)
                                            : true) {
            m_broken = true;
        }
    }
    return !m_broken;
}

// Slot number -1 marks an empty counter, since real slot numbers start at 0; the window is
// measured from the end of the head.
void ConnectionStream::headDone()
{
    m_inHead = false;
    m_transferStart = Clock::now();
    m_moved.fill(0);
    m_slotIndex.fill(-1);
}

// With the 20 s default window a slot is 1000 ms wide, so 3.5 s after the head gives slot 3; the
// max of 1 keeps a window shorter than kSlots ms from dividing by zero.
std::int64_t ConnectionStream::slotAt(Clock::time_point now) const
{
    const auto slotWidth =
        std::max<std::int64_t>(1, m_rules.rateWindow.count() / static_cast<std::int64_t>(kSlots));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_transferStart).count();
    return elapsed / slotWidth;
}

// Head bytes are not counted. A slot maps to index slot % kSlots; if that counter still holds an
// older slot, e.g. slot 3 when slot 23 arrives, it is zeroed first.
void ConnectionStream::account(std::size_t bytes)
{
    if (m_inHead) {
        return;
    }
    const std::int64_t slot = slotAt(Clock::now());
    const std::size_t at = static_cast<std::size_t>(slot) % kSlots;
    if (m_slotIndex[at] != slot) {
        m_slotIndex[at] = slot;
        m_moved[at] = 0;
    }
    m_moved[at] += bytes;
}

// Sums the current slot and the kSlots-1 before it: at slot 25, slots 6 to 25. Once a full window
// has passed, current is at least kSlots, so -1 markers never count.
bool ConnectionStream::rateHolds(Clock::time_point now) const
{
    if (now - m_transferStart < m_rules.rateWindow) {
        return true;
    }
    const std::int64_t current = slotAt(now);
    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (m_slotIndex[i] > current - static_cast<std::int64_t>(kSlots)) {
            moved += m_moved[i];
        }
    }
    return moved >= m_rules.minBytesPerWindow;
}

// Returns true on any poll event, including hang-up or error, leaving the following I/O call to
// report it. A poll timeout loops back so the deadline or rate is checked again; EINTR retries.
bool ConnectionStream::wait(short events)
{
    while (true) {
        int timeout = kRateCheckMs;
        if (m_inHead) {
            if (Clock::now() >= m_headDeadline) {
                return false;
            }
            timeout = millisecondsUntil(m_headDeadline);
        } else if (!rateHolds(Clock::now())) {
            return false;
        }
        pollfd entry{m_fd, events, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The chunk is limited to INT32_MAX because SSL_read takes an int. A failure sets m_broken, which
// also ends the loop.
ssize_t ConnectionStream::receive(char* ptr, std::size_t size)
{
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT32_MAX));
    while (!m_broken) {
        if (m_ssl) {
            ERR_clear_error();
            const int got = SSL_read(m_ssl.get(), ptr, chunk);
            if (got > 0) {
                return got;
            }
            const int error = SSL_get_error(m_ssl.get(), got);
            // The peer's close_notify is reported as the end of the stream, like recv returning 0.
            if (error == SSL_ERROR_ZERO_RETURN) {
                return 0;
            }
            if ((error == SSL_ERROR_WANT_READ && wait(POLLIN)) ||
                (error == SSL_ERROR_WANT_WRITE && wait(POLLOUT))) {
                continue;
            }
        } else {
            const ssize_t got = ::recv(m_fd, ptr, static_cast<std::size_t>(chunk), 0);
            if (got >= 0) {
                return got;
            }
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLIN))) {
                continue;
            }
        }
        m_broken = true;
    }
    return -1;
}

// Buffered bytes are served first, and a call returns only what is buffered, without topping up. A
// read of 100 bytes on an empty buffer receives up to 4096 and keeps the rest.
ssize_t ConnectionStream::read(char* ptr, std::size_t size)
{
    if (m_bufferStart == m_bufferEnd) {
        if (size >= m_buffer.size()) {
            // A large read goes straight to the caller.
            const ssize_t got = receive(ptr, size);
            if (got > 0) {
                account(static_cast<std::size_t>(got));
            }
            return got;
        }
        const ssize_t got = receive(m_buffer.data(), m_buffer.size());
        if (got <= 0) {
            return got;
        }
        // Bytes are counted toward the rate when they come off the socket, not when the caller
        // takes them.
        account(static_cast<std::size_t>(got));
        m_bufferStart = 0;
        m_bufferEnd = static_cast<std::size_t>(got);
    }
    const std::size_t taken = std::min(size, m_bufferEnd - m_bufferStart);
    std::memcpy(ptr, m_buffer.data() + m_bufferStart, taken);
    m_bufferStart += taken;
    return static_cast<ssize_t>(taken);
}

// Loops until every byte is sent, resuming after partial sends; the result is either size or -1.
ssize_t ConnectionStream::write(const char* ptr, std::size_t size)
{
    std::size_t done = 0;
    while (done < size && !m_broken) {
        const std::size_t chunk = std::min<std::size_t>(size - done, INT32_MAX);
        if (m_ssl) {
            ERR_clear_error();
            const int sent = SSL_write(m_ssl.get(), ptr + done, static_cast<int>(chunk));
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                account(static_cast<std::size_t>(sent));
                continue;
            }
            const int error = SSL_get_error(m_ssl.get(), sent);
            if ((error == SSL_ERROR_WANT_WRITE && wait(POLLOUT)) ||
                (error == SSL_ERROR_WANT_READ && wait(POLLIN))) {
                continue;
            }
        } else {
            // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE for the
            // process.
            const ssize_t sent = ::send(m_fd, ptr + done, chunk, MSG_NOSIGNAL);
            if (sent >= 0) {
                done += static_cast<std::size_t>(sent);
                account(static_cast<std::size_t>(sent));
                continue;
            }
            if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait(POLLOUT))) {
                continue;
            }
        }
        m_broken = true;
    }
    return m_broken ? -1 : static_cast<ssize_t>(size);
}

// Buffered or already decrypted TLS bytes would not show in a poll of the socket, so they are
// checked first.
bool ConnectionStream::is_readable() const
{
    if (m_bufferStart < m_bufferEnd || (m_ssl && SSL_pending(m_ssl.get()) > 0)) {
        return true;
    }
    pollfd entry{m_fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

// Readiness is left to write(), which waits under the rules; this only tells whether the stream
// has failed.
bool ConnectionStream::is_writable() const
{
    return !m_broken;
}

// If getpeername fails, ip and port keep their old values.
void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        addressOf(address, ip, port);
    }
}

// SHUT_WR sends our end of stream while reading stays open, then raw socket bytes, TLS records
// undecrypted, are discarded. This stops when lingerTime passes, the peer closes, recv fails, or 1
// MiB is drained.
void ConnectionStream::finish()
{
    if (m_broken) {
        return;
    }
    if (m_ssl) {
        // One close_notify; the peer's answer is not awaited.
        SSL_shutdown(m_ssl.get());
    }
    ::shutdown(m_fd, SHUT_WR);
    const auto deadline = Clock::now() + m_rules.lingerTime;
    std::size_t drained = 0;
    std::array<char, kReadBuffer> sink{};
    while (drained < kLingerBytes) {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, millisecondsUntil(deadline)) <= 0) {
            return;
        }
        const ssize_t got = ::recv(m_fd, sink.data(), sink.size(), 0);
        // Zero means the peer closed its side. EINTR and EAGAIN go back to poll.
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
            return;
        }
        drained += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
}

} // namespace tovelin
