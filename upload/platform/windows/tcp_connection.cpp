// TcpConnection's system calls over Windows Sockets. Error numbers are the system's own,
// which are the socket error table's numbers, so they go into the messages as they are.
#include "base/windows_text.h"
#include "upload/net/socket_error.h"
#include "upload/net/socket_system.h"

#include <algorithm>
#include <climits>

namespace tovelin::socket_system {

namespace {

using Status = SocketOutcome::Status;

// Windows Sockets must be started once per process before any call; it stays up until
// the program ends.
class WinsockSession
{
public:
    // WSAStartup returns its error code directly instead of through WSAGetLastError, so the result
    // is kept here for every later caller of startWinsock to see.
    WinsockSession() { m_error = ::WSAStartup(MAKEWORD(2, 2), &m_data); }
    ~WinsockSession()
    {
        // Cleanup only balances a startup that succeeded; a failed startup leaves nothing to undo.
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
    // A function-local static is built on the first call only, and C++ makes that construction
    // thread-safe; each later call returns the same stored startup result.
    static const WinsockSession session;
    return session.error();
}

SocketOutcome lastErrorFailure()
{
    // Reads the thread's last socket error, so it must run right after the failing call, before
    // another socket call can overwrite it.
    return socketFailure(socketErrorMessage(::WSAGetLastError()));
}

// A send or receive takes an int count; larger blocks go in pieces.
int chunk(std::size_t size)
{
    // Example: a 3 GB block is cut to INT_MAX bytes; the call reports how many went, and the
    // caller sends the rest in a later call.
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

AddressList::~AddressList()
{
    if (m_first) {
        ::FreeAddrInfoW(m_first);
    }
}

SocketOutcome AddressList::resolve(const std::string& host, std::uint16_t port)
{
    // Resolving is the first step that needs sockets, so any startup failure is reported here.
    if (const int error = startWinsock(); error != 0) {
        return socketFailure(socketErrorMessage(error));
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is the port in digits, so no service-name lookup happens.
    hints.ai_flags = AI_NUMERICSERV;
    const std::wstring service = std::to_wstring(port);
    // Any lookup failure, whatever GetAddrInfoW's code, and an empty result are both reported as
    // host not found.
    if (::GetAddrInfoW(toUtf16(host).c_str(), service.c_str(), &hints, &m_first) != 0 || !m_first) {
        return socketFailure(socketErrorMessage(kHostNotFound));
    }
    return SocketOutcome{Status::Done, 0, {}};
}

SocketOutcome notConnected()
{
    return socketFailure(socketErrorMessage(WSAENOTCONN));
}

SocketOutcome openSocket(const Address& address, SocketHandle& socket)
{
    // Not inherited: a program this one starts must not hold the connection open.
    socket =
        SocketHandle(::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                                  nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket.valid()) {
        return socketFailure("Cannot allocate socket.");
    }
    u_long nonBlocking = 1;
    // With FIONBIO set, send, recv and connect all return at once; waiting happens only in
    // waitOnce's select slices.
    if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) {
        return lastErrorFailure();
    }
    return SocketOutcome{Status::Done, 0, {}};
}

SocketOutcome startConnect(const SocketHandle& socket, const Address& address)
{
    if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return SocketOutcome{Status::Done, 0, {}};
    }
    // WSAEWOULDBLOCK means the connect is in progress; it is reported as TimedOut so the caller
    // waits for Connected readiness and then asks connectResult.
    if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        return SocketOutcome{Status::TimedOut, 0, {}};
    }
    return lastErrorFailure();
}

SocketOutcome connectResult(const SocketHandle& socket)
{
    int error = 0;
    int length = sizeof error;
    // SO_ERROR holds the outcome of the pending connect; if getsockopt itself fails, its own error
    // is reported instead.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) != 0) {
        error = ::WSAGetLastError();
    }
    if (error != 0) {
        return socketFailure(socketErrorMessage(error));
    }
    return SocketOutcome{Status::Done, 0, {}};
}

void setNoDelay(const SocketHandle& socket)
{
    const BOOL on = TRUE;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

void setResetOnClose(const SocketHandle& socket)
{
    // Linger on with a zero time makes closesocket send a reset and drop queued data, which abort
    // relies on.
    const linger reset{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                 sizeof reset);
}

SocketOutcome waitOnce(const SocketHandle& socket, Readiness what, std::chrono::microseconds slice)
{
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    // Connected readiness uses the writable set, since a connect that succeeded makes the socket
    // writable.
    FD_SET(socket.get(), what == Readiness::Readable ? &readable : &writable);
    // A refused connect shows in the exception set.
    if (what == Readiness::Connected) {
        FD_SET(socket.get(), &failed);
    }
    // Example: a slice of 1,500,000 microseconds becomes 1 second and 500,000 microseconds.
    timeval timeout{static_cast<long>(slice.count() / 1000000),
                    static_cast<long>(slice.count() % 1000000)};
    // The first argument is ignored by Windows Sockets.
    const int ready = ::select(0, &readable, &writable, &failed, &timeout);
    if (ready > 0) {
        return SocketOutcome{Status::Done, 0, {}};
    }
    // An interrupted select counts like an expired slice, so the caller's loop checks its cancel
    // and waits again.
    if (ready == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) {
        return lastErrorFailure();
    }
    return SocketOutcome{Status::TimedOut, 0, {}};
}

SocketOutcome trySend(const SocketHandle& socket, const char* data, std::size_t size)
{
    while (true) {
        const int sent = ::send(socket.get(), data, chunk(size), 0);
        if (sent != SOCKET_ERROR) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(sent), {}};
        }
        const int error = ::WSAGetLastError();
        // WSAEWOULDBLOCK means the send buffer is full; WSAEINTR falls through to retry the same
        // send.
        if (error == WSAEWOULDBLOCK) {
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (error != WSAEINTR) {
            return socketFailure(socketErrorMessage(error));
        }
    }
}

// Fails for any arguments: this connection has no file-sending path.
SocketOutcome trySendFile(const SocketHandle&, int, std::int64_t, std::size_t)
{
    return socketFailure("No file sending on this connection.");
}

SocketOutcome tryReceive(const SocketHandle& socket, char* buffer, std::size_t size)
{
    while (true) {
        const int got = ::recv(socket.get(), buffer, chunk(size), 0);
        if (got > 0) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(got), {}};
        }
        // A zero-byte recv is the peer's orderly end of the stream, not an error.
        if (got == 0) {
            return SocketOutcome{Status::Closed, 0, {}};
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (error != WSAEINTR) {
            return socketFailure(socketErrorMessage(error));
        }
    }
}

} // namespace tovelin::socket_system
