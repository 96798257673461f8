// TcpConnection over Windows Sockets. Error numbers are the system's own, which are the
// socket error table's numbers, so they go into the messages as they are.
#include "upload/net/tcp_connection.h"

#include "base/windows_text.h"
#include "upload/net/socket_error.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tovelin {

namespace {

using Clock = std::chrono::steady_clock;
using Status = SocketOutcome::Status;

// Windows Sockets must be started once per process before any call; it stays up until
// the program ends.
class WinsockSession
{
public:
    WinsockSession() { m_error = ::WSAStartup(MAKEWORD(2, 2), &m_data); }
    ~WinsockSession()
    {
        if (m_error == 0) {
            ::WSACleanup();
        }
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;

    int error() const { return m_error; }

private:
    WSADATA m_data{};
    int m_error = 0;
};

int startWinsock()
{
    static const WinsockSession session;
    return session.error();
}

SocketOutcome failure(std::string message)
{
    return SocketOutcome{Status::Failed, 0, std::move(message)};
}

SocketOutcome lastErrorFailure()
{
    return failure(socketErrorMessage(::WSAGetLastError()));
}

enum class Waiting
{
    Readable,
    Writable,
    Connected // writable once made; a refused connect shows in the exception set
};

// Waits for the socket in slices so that a cancel is seen within one slice. A missing
// deadline waits without limit.
SocketOutcome waitFor(SOCKET socket, Waiting what, std::optional<Clock::time_point> deadline,
                      const Cancellation& cancel)
{
    while (true) {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        auto slice = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::milliseconds(TcpConnection::kCancelSlice));
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::microseconds>(*deadline - Clock::now());
            if (left <= std::chrono::microseconds::zero()) {
                return SocketOutcome{Status::TimedOut, 0, {}};
            }
            slice = std::min(slice, left);
        }
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, what == Waiting::Readable ? &readable : &writable);
        if (what == Waiting::Connected) {
            FD_SET(socket, &failed);
        }
        timeval timeout{static_cast<long>(slice.count() / 1000000),
                        static_cast<long>(slice.count() % 1000000)};
        // The first argument is ignored by Windows Sockets.
        const int ready = ::select(0, &readable, &writable, &failed, &timeout);
        if (ready > 0) {
            return SocketOutcome{Status::Done, 0, {}};
        }
        if (ready == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) {
            return lastErrorFailure();
        }
    }
}

struct AddressList
{
    ADDRINFOW* first = nullptr;
    ~AddressList()
    {
        if (first) {
            ::FreeAddrInfoW(first);
        }
    }
};

// A send or receive takes an int count; larger blocks go in pieces.
int chunk(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

void TcpConnection::close()
{
    m_socket.reset();
}

TcpConnection TcpConnection::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds limit, const Cancellation& cancel,
                                     SocketOutcome& outcome)
{
    if (const int error = startWinsock(); error != 0) {
        outcome = failure(socketErrorMessage(error));
        return {};
    }
    AddressList addresses;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    const std::wstring service = std::to_wstring(port);
    if (::GetAddrInfoW(toUtf16(host).c_str(), service.c_str(), &hints, &addresses.first) != 0 ||
        !addresses.first) {
        outcome = failure(socketErrorMessage(kHostNotFound));
        return {};
    }

    const Clock::time_point deadline = Clock::now() + limit;
    outcome = failure("Cannot allocate socket.");
    for (const ADDRINFOW* address = addresses.first; address; address = address->ai_next) {
        // Not inherited: a program this one starts must not hold the connection open.
        SocketHandle socket(::WSASocketW(address->ai_family, address->ai_socktype,
                                         address->ai_protocol, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!socket.valid()) {
            outcome = failure("Cannot allocate socket.");
            continue;
        }
        u_long nonBlocking = 1;
        if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
            outcome = lastErrorFailure();
            continue;
        }
        if (::connect(socket.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) {
                outcome = lastErrorFailure();
                continue;
            }
            const SocketOutcome waited =
                waitFor(socket.get(), Waiting::Connected, deadline, cancel);
            if (waited.status == Status::TimedOut) {
                outcome = failure("Connect timed out.");
                return {};
            }
            if (waited.status != Status::Done) {
                outcome = waited;
                if (waited.status == Status::Cancelled) {
                    return {};
                }
                continue;
            }
            int error = 0;
            int length = sizeof error;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                             &length) != 0) {
                error = ::WSAGetLastError();
            }
            if (error != 0) {
                outcome = failure(socketErrorMessage(error));
                continue;
            }
        }
        // The closing delimiter is a small write of its own; Nagle would hold it back.
        const BOOL on = TRUE;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        outcome = SocketOutcome{Status::Done, 0, {}};
        return TcpConnection(std::move(socket));
    }
    return {};
}

void TcpConnection::abort()
{
    if (m_socket.valid()) {
        const linger reset{1, 0};
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                     sizeof reset);
        close();
    }
}

SocketOutcome TcpConnection::trySend(const char* data, std::size_t size)
{
    if (!isOpen()) {
        return failure(socketErrorMessage(WSAENOTCONN));
    }
    while (true) {
        const int sent = ::send(m_socket.get(), data, chunk(size), 0);
        if (sent != SOCKET_ERROR) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(sent), {}};
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (error != WSAEINTR) {
            return failure(socketErrorMessage(error));
        }
    }
}

SocketOutcome TcpConnection::sendSome(const char* data, std::size_t size,
                                      const Cancellation& cancel)
{
    while (true) {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        // Try first and wait only when the socket is full.
        SocketOutcome sent = trySend(data, size);
        if (sent.status != Status::TimedOut) {
            return sent;
        }
        SocketOutcome waited = waitWritable(std::nullopt, cancel);
        if (waited.status != Status::Done) {
            return waited;
        }
    }
}

SocketOutcome TcpConnection::waitWritable(std::optional<Clock::time_point> deadline,
                                          const Cancellation& cancel)
{
    if (!isOpen()) {
        return failure(socketErrorMessage(WSAENOTCONN));
    }
    return waitFor(m_socket.get(), Waiting::Writable, deadline, cancel);
}

SocketOutcome TcpConnection::waitReadableUntil(std::optional<Clock::time_point> deadline,
                                               const Cancellation& cancel)
{
    if (!isOpen()) {
        return failure(socketErrorMessage(WSAENOTCONN));
    }
    return waitFor(m_socket.get(), Waiting::Readable, deadline, cancel);
}

SocketOutcome TcpConnection::waitReadable(std::optional<std::chrono::milliseconds> limit,
                                          const Cancellation& cancel)
{
    std::optional<Clock::time_point> deadline;
    if (limit) {
        deadline = Clock::now() + *limit;
    }
    return waitReadableUntil(deadline, cancel);
}

SocketOutcome TcpConnection::receiveSome(char* buffer, std::size_t size)
{
    if (!isOpen()) {
        return failure(socketErrorMessage(WSAENOTCONN));
    }
    while (true) {
        const int got = ::recv(m_socket.get(), buffer, chunk(size), 0);
        if (got > 0) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(got), {}};
        }
        if (got == 0) {
            return SocketOutcome{Status::Closed, 0, {}};
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (error != WSAEINTR) {
            return failure(socketErrorMessage(error));
        }
    }
}

} // namespace tovelin
