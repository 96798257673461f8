// TcpConnection's system calls over POSIX sockets. Nothing raises SIGPIPE; errno values go
// into the messages by their meaning in the socket error table.
#include "upload/net/socket_error.h"
#include "upload/net/socket_system.h"
#include "upload/platform/posix/sigpipe_hold.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace tovelin::socket_system {

namespace {

using Status = SocketOutcome::Status;

// Each errno failure in this file goes through the socket error table, so its words match the
// other platform's.
SocketOutcome errnoFailure(int error)
{
    return socketFailure(socketErrorMessageForErrno(error));
}

// One send call that never waits, repeated when a signal cut it short: Done with the bytes
// taken, TimedOut when the socket has no room, Failed.
template <typename Call> SocketOutcome sendCall(const Call& call)
{
    while (true) {
        // The socket is non-blocking, so the call returns at once; on EINTR the loop repeats it
        // with the same arguments.
        const ssize_t sent = call();
        if (sent >= 0) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(sent), {}};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // TimedOut here means the send buffer is full: the caller can wait for writability
            // with waitOnce and call again.
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (errno != EINTR) {
            return errnoFailure(errno);
        }
    }
}

} // namespace

AddressList::~AddressList()
{
    // freeaddrinfo releases the whole list from its head.
    if (m_first) {
        ::freeaddrinfo(m_first);
    }
}

SocketOutcome AddressList::resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is always a decimal port from to_string, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    // Any resolver error, or success with no address, is reported as host-not-found; the
    // resolver's own code is dropped.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &m_first) != 0 || !m_first) {
        return socketFailure(socketErrorMessage(kHostNotFound));
    }
    return SocketOutcome{Status::Done, 0, {}};
}

SocketOutcome notConnected()
{
    return errnoFailure(ENOTCONN);
}

SocketOutcome openSocket(const Address& address, SocketHandle& socket)
{
    // SOCK_NONBLOCK makes connect, send and recv return at once, which startConnect, sendCall and
    // tryReceive rely on.
    socket =
        SocketHandle(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address.ai_protocol));
    if (!socket.valid()) {
        return socketFailure("Cannot allocate socket.");
    }
    return SocketOutcome{Status::Done, 0, {}};
}

SocketOutcome startConnect(const SocketHandle& socket, const Address& address)
{
    // A connect may finish at once (Done); otherwise EINPROGRESS or EINTR gives TimedOut, the
    // connect goes on in the background, and the caller waits for writability before asking
    // connectResult.
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) {
        return SocketOutcome{Status::Done, 0, {}};
    }
    if (errno == EINPROGRESS || errno == EINTR) {
        return SocketOutcome{Status::TimedOut, 0, {}};
    }
    return errnoFailure(errno);
}

SocketOutcome connectResult(const SocketHandle& socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of the pending connect; if reading it fails, that call's own
    // errno is reported instead.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        return errnoFailure(error);
    }
    return SocketOutcome{Status::Done, 0, {}};
}

void setNoDelay(const SocketHandle& socket)
{
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setResetOnClose(const SocketHandle& socket)
{
    // Linger on with zero time: close then sends a reset and drops unsent data rather than
    // shutting down gracefully.
    const linger reset{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

SocketOutcome waitOnce(const SocketHandle& socket, Readiness what, std::chrono::microseconds slice)
{
    pollfd entry{socket.get(), static_cast<short>(what == Readiness::Readable ? POLLIN : POLLOUT),
                 0};
    // Rounded up, so a 1500 microsecond slice waits 2 ms, not 1, and a nonzero slice never turns
    // into a zero-timeout poll.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(slice);
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready > 0) {
        return SocketOutcome{Status::Done, 0, {}};
    }
    // An interrupted poll gives TimedOut, the same as an elapsed slice.
    if (ready < 0 && errno != EINTR) {
        return errnoFailure(errno);
    }
    return SocketOutcome{Status::TimedOut, 0, {}};
}

SocketOutcome trySend(const SocketHandle& socket, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL turns a peer that went away into EPIPE without SIGPIPE, so no SigpipeHold is
    // needed here.
    return sendCall([&] { return ::send(socket.get(), data, size, MSG_NOSIGNAL); });
}

SocketOutcome trySendFile(const SocketHandle& socket, int file, std::int64_t offset,
                          std::size_t size)
{
    // sendfile has no MSG_NOSIGNAL: a peer that went away is EPIPE here, as with send.
    const SigpipeHold hold(true);
    return sendCall([&] {
        // A fresh copy of offset on every try, so a retry after EINTR starts at the same place;
        // only the count sent is returned, not the advanced from.
        off_t from = offset;
        return ::sendfile(socket.get(), file, &from, size);
    });
}

SocketOutcome tryReceive(const SocketHandle& socket, char* buffer, std::size_t size)
{
    while (true) {
        const ssize_t got = ::recv(socket.get(), buffer, size, 0);
        if (got > 0) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(got), {}};
        }
        // Zero bytes from recv is the peer closing its side, reported as Closed rather than Done.
        if (got == 0) {
            return SocketOutcome{Status::Closed, 0, {}};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (errno != EINTR) {
            return errnoFailure(errno);
        }
    }
}

} // namespace tovelin::socket_system
