/*
 * Test helpers for the Windows connection: a loopback TCP socket on a port the system picks,
 * optionally listening, plus receives on an accepted socket. Each wait goes through readable(), a
 * select() on one socket, so accept() and both receive functions return once the given time is
 * spent instead of blocking.
 */
#include "tests/windows/winsock_listener.h"

#include <chrono>
#include <stdexcept>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tovelin::test {
namespace {

// The connection under test starts Windows Sockets itself; the listener may come first.
void startWinsock()
{
    // The lambda runs once per process; a failed start is remembered, so every later call throws
    // too.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        throw std::runtime_error("WSAStartup failed");
    }
}

bool readable(SOCKET socket, int waitMilliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // Splits the milliseconds into seconds and microseconds: 1500 gives {1, 500000}.
    timeval timeout{waitMilliseconds / 1000, (waitMilliseconds % 1000) * 1000};
    // Windows Sockets ignores the first argument; only the set counts.
    return ::select(0, &set, nullptr, nullptr, &timeout) > 0;
}

} // namespace

WinsockListener::WinsockListener(bool listening)
{
    startWinsock();
    m_socket = WinsockHandle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads back the port it picked.
    address.sin_port = 0;
    if (!m_socket.valid() ||
        ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(m_socket.get(), 4) != 0)) {
        throw std::runtime_error("loopback listener failed");
    }
    int length = sizeof address;
    ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

WinsockHandle WinsockListener::accept(int waitMilliseconds)
{
    if (!readable(m_socket.get(), waitMilliseconds)) {
        return {};
    }
    return WinsockHandle(::accept(m_socket.get(), nullptr, nullptr));
}

std::string receiveUpTo(const WinsockHandle& socket, std::size_t count, int waitMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call, so several reads together never wait past the given
    // time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !readable(socket.get(), static_cast<int>(left))) {
            break;
        }
        // A single recv may take up to the whole buffer, so the result can run past count: asking
        // for 10 when 25 bytes are queued returns all 25.
        const int n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

int receiveError(const WinsockHandle& socket, int waitMilliseconds)
{
    if (!readable(socket.get(), waitMilliseconds)) {
        return WSAETIMEDOUT;
    }
    char buffer[4096];
    // Data is read and discarded; only a clean close (0) or a receive error ends the loop, and a
    // pause longer than the wait gives WSAETIMEDOUT.
    while (true) {
        const int n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n == 0) {
            return 0;
        }
        if (n == SOCKET_ERROR) {
            return ::WSAGetLastError();
        }
        if (!readable(socket.get(), waitMilliseconds)) {
            return WSAETIMEDOUT;
        }
    }
}

} // namespace tovelin::test
