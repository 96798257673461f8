#pragma once

// The system calls under TcpConnection, one set per platform in
// upload/platform/<platform>/tcp_connection.cpp. The waiting in slices, the cancel and the
// walk over the resolved addresses stand once above them, in tcp_connection.cpp.

#include "upload/net/socket_handle.h"
#include "upload/net/socket_outcome.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace tovelin::socket_system {

#ifdef _WIN32
using Address = ADDRINFOW;
#else
using Address = addrinfo;
#endif

// The addresses a host name resolves to, the system's own list in its order.
class AddressList
{
public:
    AddressList() = default;
    ~AddressList();
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    AddressList(AddressList&&) = delete;
    AddressList& operator=(AddressList&&) = delete;

    // Resolves the host (this may block); Failed when it names no address.
    SocketOutcome resolve(const std::string& host, std::uint16_t port);
    const Address* first() const { return m_first; }

private:
    Address* m_first = nullptr;
};

enum class Readiness
{
    Readable,
    Writable,
    Connected // writable once made, or refused
};

// The failure of an operation on a socket that is not open.
SocketOutcome notConnected();

// A socket for the address that never blocks and is not inherited by child programs.
SocketOutcome openSocket(const Address& address, SocketHandle& socket);
// Done when connected at once, TimedOut while the connect is under way, Failed.
SocketOutcome startConnect(const SocketHandle& socket, const Address& address);
// How a connect that was under way ended, once the socket is Connected.
SocketOutcome connectResult(const SocketHandle& socket);
void setNoDelay(const SocketHandle& socket);
// The next close resets the connection instead of ending it in order.
void setResetOnClose(const SocketHandle& socket);

// One wait of at most `slice`: Done when ready, TimedOut when the slice passed or a signal
// cut it short, Failed.
SocketOutcome waitOnce(const SocketHandle& socket, Readiness what, std::chrono::microseconds slice);
// One call each that never waits: TimedOut when the socket has no room or no data.
SocketOutcome trySend(const SocketHandle& socket, const char* data, std::size_t size);
SocketOutcome tryReceive(const SocketHandle& socket, char* buffer, std::size_t size);

// Whether the system sends a file's bytes to a socket itself, without them passing through
// the program (sendfile).
#ifdef _WIN32
inline constexpr bool kSendsFiles = false;
#else
inline constexpr bool kSendsFiles = true;
#endif
// Where it does, one such send call of up to `size` bytes of the open file from `offset`,
// never waiting: Done with the bytes taken (0 once the file has none left there), TimedOut
// when the socket has no room, Failed. Where it does not, Failed.
SocketOutcome trySendFile(const SocketHandle& socket, int file, std::int64_t offset,
                          std::size_t size);

} // namespace tovelin::socket_system
