#pragma once

#include "base/cancellation.h"
#include "upload/net/socket_handle.h"
#include "upload/net/socket_outcome.h"
#include "upload/net/transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovelin {

// A TCP connection, the one place that speaks to the operating system's sockets, through
// the system calls of socket_system.h (POSIX sockets or Windows Sockets). Every wait is
// cut into short slices so a cancel ends it quickly; nothing raises SIGPIPE. Failure
// messages use the socket error table; on Windows its numbers are the system's own. TLS
// is a layer above it (tls_layer.h).
class TcpConnection final : public Transport
{
public:
    using Clock = std::chrono::steady_clock;

    // How often a wait looks at its Cancellation.
    static constexpr std::chrono::milliseconds kCancelSlice{50};

    TcpConnection() = default;
    ~TcpConnection() override = default;
    TcpConnection(TcpConnection&& other) noexcept = default;
    TcpConnection& operator=(TcpConnection&& other) noexcept = default;

    // Resolves the host (this may block) and tries each address in order until one
    // connects, all within the time limit.
    static TcpConnection connect(const std::string& host, std::uint16_t port,
                                 std::chrono::milliseconds limit, const Cancellation& cancel,
                                 SocketOutcome& outcome);

    bool isOpen() const { return m_socket.valid(); }
    // The socket itself, for a layer that hands it to the kernel's TLS.
    const SocketHandle& socket() const { return m_socket; }

    // One send call that never waits: Done with the bytes the system took, TimedOut when
    // it took none because the socket is full, Failed.
    SocketOutcome trySend(const char* data, std::size_t size);

    // Waits until the socket takes bytes again, until the deadline when there is one.
    SocketOutcome waitWritable(std::optional<Clock::time_point> deadline,
                               const Cancellation& cancel);
    // The same for incoming data or the peer's close.
    SocketOutcome waitReadableUntil(std::optional<Clock::time_point> deadline,
                                    const Cancellation& cancel);

    SocketOutcome sendSome(const char* data, std::size_t size, const Cancellation& cancel) override;
    bool sendCallsFromFiles() const override;
    SocketOutcome sendSomeFromFile(int file, std::int64_t offset, std::size_t size,
                                   const Cancellation& cancel) override;
    SocketOutcome waitReadable(std::optional<std::chrono::milliseconds> limit,
                               const Cancellation& cancel) override;
    SocketOutcome receiveSome(char* buffer, std::size_t size) override;
    void close() override;
    void abort() override;

private:
    explicit TcpConnection(SocketHandle socket) : m_socket(std::move(socket)) {}

    // Repeats `tryOnce` (one send call that never waits) until the socket takes bytes,
    // waiting while it is full.
    template <typename TryOnce>
    SocketOutcome sendWhenRoom(const Cancellation& cancel, const TryOnce& tryOnce);

    SocketHandle m_socket;
};

} // namespace tovelin
