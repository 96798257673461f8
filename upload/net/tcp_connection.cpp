/*
 * Connects to a host and moves bytes over the socket, using the per-platform calls of
 * socket_system. connect resolves the host, starts a non-blocking connect on each address in turn,
 * and waits against one deadline shared by all of them. Every wait goes through waitFor, which
 * cuts it into slices of at most kCancelSlice so a cancel is noticed. Sends try first and wait
 * only when the socket is full. An operation on a closed connection returns notConnected without
 * calling the system.
 */
#include "upload/net/tcp_connection.h"

#include "upload/net/socket_system.h"

#include <algorithm>
#include <utility>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;
using socket_system::Readiness;

// Waits for the socket in slices so that a cancel is seen within one slice. A missing
// deadline waits without limit.
SocketOutcome waitFor(const SocketHandle& socket, Readiness what,
                      std::optional<TcpConnection::Clock::time_point> deadline,
                      const Cancellation& cancel)
{
    while (true) {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        std::chrono::microseconds slice = TcpConnection::kCancelSlice;
        if (deadline) {
            // Rounding up keeps a remainder under a microsecond from counting as zero: 0.4 µs left
            // becomes a 1 µs slice, not an early TimedOut.
            const auto left = std::chrono::ceil<std::chrono::microseconds>(
                *deadline - TcpConnection::Clock::now());
            if (left <= std::chrono::microseconds::zero()) {
                return SocketOutcome{Status::TimedOut, 0, {}};
            }
            // With 20 ms left, the slice is min(50 ms, 20 ms) = 20 ms, so the wait ends at the
            // deadline rather than 30 ms after it.
            slice = std::min(slice, left);
        }
        SocketOutcome waited = socket_system::waitOnce(socket, what, slice);
        // A slice that passed, or was cut short by a signal, loops back to check the cancel and
        // the deadline again.
        if (waited.status != Status::TimedOut) {
            return waited;
        }
    }
}

} // namespace

TcpConnection TcpConnection::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds limit, const Cancellation& cancel,
                                     SocketOutcome& outcome)
{
    socket_system::AddressList addresses;
    outcome = addresses.resolve(host, port);
    if (outcome.status != Status::Done) {
        return {};
    }

    // One deadline covers every address, not one limit each: if the first address uses up the
    // whole limit, the later addresses are never tried.
    const Clock::time_point deadline = Clock::now() + limit;
    // Each failing address overwrites this, so when all fail the caller gets the last address's
    // failure.
    outcome = socketFailure("Cannot allocate socket.");
    for (const socket_system::Address* address = addresses.first(); address;
         address = address->ai_next) {
        SocketHandle socket;
        const SocketOutcome opened = socket_system::openSocket(*address, socket);
        if (opened.status != Status::Done) {
            outcome = opened;
            continue;
        }
        const SocketOutcome started = socket_system::startConnect(socket, *address);
        if (started.status == Status::Failed) {
            outcome = started;
            continue;
        }
        // From startConnect, TimedOut means the connect is still under way, not that time ran out.
        if (started.status == Status::TimedOut) {
            const SocketOutcome waited = waitFor(socket, Readiness::Connected, deadline, cancel);
            // Running out of time ends the whole connect with the timeout text.
            if (waited.status == Status::TimedOut) {
                outcome = socketFailure(kConnectTimedOutText);
                return {};
            }
            if (waited.status != Status::Done) {
                outcome = waited;
                // A cancel stops at once, while a failed wait moves on to the next address.
                if (waited.status == Status::Cancelled) {
                    return {};
                }
                continue;
            }
            // Connected readiness also covers a refusal, so only connectResult tells whether the
            // connect succeeded.
            const SocketOutcome made = socket_system::connectResult(socket);
            if (made.status != Status::Done) {
                outcome = made;
                continue;
            }
        }
        // The closing delimiter is a small write of its own; Nagle would hold it back.
        socket_system::setNoDelay(socket);
        outcome = SocketOutcome{Status::Done, 0, {}};
        // On each continue above, the loop's handle is destroyed, which closes that address's
        // socket.
        return TcpConnection(std::move(socket));
    }
    return {};
}

void TcpConnection::close()
{
    m_socket.reset();
}

void TcpConnection::abort()
{
    if (isOpen()) {
        // The reset is set before the close, so closing drops queued data instead of ending in
        // order.
        socket_system::setResetOnClose(m_socket);
        close();
    }
}

SocketOutcome TcpConnection::trySend(const char* data, std::size_t size)
{
    if (!isOpen()) {
        return socket_system::notConnected();
    }
    return socket_system::trySend(m_socket, data, size);
}

template <typename TryOnce>
SocketOutcome TcpConnection::sendWhenRoom(const Cancellation& cancel, const TryOnce& tryOnce)
{
    while (true) {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        // Try first and wait only when the socket is full: a wait per block costs a
        // system call that a free socket does not need.
        SocketOutcome sent = tryOnce();
        // Done or Failed goes back at once; only TimedOut, a full socket, leads to a wait.
        if (sent.status != Status::TimedOut) {
            return sent;
        }
        // No deadline: a send waits as long as needed and ends only on room, a cancel or a
        // failure.
        SocketOutcome waited = waitWritable(std::nullopt, cancel);
        if (waited.status != Status::Done) {
            return waited;
        }
    }
}

SocketOutcome TcpConnection::sendSome(const char* data, std::size_t size,
                                      const Cancellation& cancel)
{
    return sendWhenRoom(cancel, [&] { return trySend(data, size); });
}

bool TcpConnection::sendCallsFromFiles() const
{
    return socket_system::kSendsFiles;
}

SocketOutcome TcpConnection::sendSomeFromFile(int file, std::int64_t offset, std::size_t size,
                                              const Cancellation& cancel)
{
    if (!isOpen()) {
        return socket_system::notConnected();
    }
    // The offset is fixed for this call; the caller advances it by the returned byte count.
    return sendWhenRoom(cancel,
                        [&] { return socket_system::trySendFile(m_socket, file, offset, size); });
}

SocketOutcome TcpConnection::waitWritable(std::optional<Clock::time_point> deadline,
                                          const Cancellation& cancel)
{
    if (!isOpen()) {
        return socket_system::notConnected();
    }
    return waitFor(m_socket, Readiness::Writable, deadline, cancel);
}

SocketOutcome TcpConnection::waitReadableUntil(std::optional<Clock::time_point> deadline,
                                               const Cancellation& cancel)
{
    if (!isOpen()) {
        return socket_system::notConnected();
    }
    return waitFor(m_socket, Readiness::Readable, deadline, cancel);
}

SocketOutcome TcpConnection::waitReadable(std::optional<std::chrono::milliseconds> limit,
                                          const Cancellation& cancel)
{
    std::optional<Clock::time_point> deadline;
    if (limit) {
        // The relative limit becomes an absolute deadline once, so every slice in waitFor counts
        // toward the same end.
        deadline = Clock::now() + *limit;
    }
    return waitReadableUntil(deadline, cancel);
}

SocketOutcome TcpConnection::receiveSome(char* buffer, std::size_t size)
{
    if (!isOpen()) {
        return socket_system::notConnected();
    }
    return socket_system::tryReceive(m_socket, buffer, size);
}

} // namespace tovelin
