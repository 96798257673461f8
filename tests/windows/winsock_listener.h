#pragma once

#include "upload/platform/windows/winsock_handle.h"

#include <cstdint>
#include <string>

namespace tovelin::test {

// A loopback listener on a port the system picks, for tests of the Windows connection.
// Every call that waits does so for at most the time it is given.
class WinsockListener
{
public:
    // Listening unless told otherwise: a bound socket that does not listen refuses.
    explicit WinsockListener(bool listening = true);

    std::uint16_t port() const { return m_port; }

    // The next connection, or an invalid handle when none came within the time.
    WinsockHandle accept(int waitMilliseconds);

private:
    WinsockHandle m_socket;
    std::uint16_t m_port = 0;
};

// Receives until `count` bytes came, the peer closed, or the time ran out.
std::string receiveUpTo(const WinsockHandle& socket, std::size_t count, int waitMilliseconds);

// The Windows Sockets error of a receive on the socket after waiting up to the time for
// it to become readable; 0 when it received data or the peer closed cleanly.
int receiveError(const WinsockHandle& socket, int waitMilliseconds);

} // namespace tovelin::test
