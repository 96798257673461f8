#pragma once

#include "base/cancellation.h"
#include "upload/net/socket_outcome.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovelin {

// The bytes of one exchange, whatever carries them (plain TCP, TLS over TCP). The
// exchange above sees only this, so a carrier can change without touching it.
class Transport
{
public:
    Transport() = default;
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // One send call: waits until the connection takes bytes, then hands over as many as
    // it takes at once. Done with `bytes` of at least one; any other status took none.
    virtual SocketOutcome sendSome(const char* data, std::size_t size,
                                   const Cancellation& cancel) = 0;

    // Whether sendFile takes a file's bytes straight from the file (kernel TLS). When not,
    // the exchange reads the file and hands over what it read.
    virtual bool sendsFromFiles() const { return false; }
    // Where it does: sends `size` bytes of the open file `file` from `offset` on, waiting
    // while the connection is full, all of them before it returns: Done with the count,
    // fewer only when the file ended early. Without it, Failed.
    virtual SocketOutcome sendFile(int file, std::int64_t offset, std::size_t size,
                                   const Cancellation& cancel);

    // Whether sendSomeFromFile hands the system a file's bytes to send itself (sendfile on
    // a plain socket), in send calls like those of sendSome.
    virtual bool sendCallsFromFiles() const { return false; }
    // Where it does: one send call of up to `size` bytes of the open file `file` from
    // `offset` on, waiting while the connection is full: Done with the bytes taken, at least
    // one, or none once the file has no bytes left there. Without it, Failed.
    virtual SocketOutcome sendSomeFromFile(int file, std::int64_t offset, std::size_t size,
                                           const Cancellation& cancel);

    // Waits until data can be received or the peer closes; without a limit the wait
    // lasts until then or a cancel.
    virtual SocketOutcome waitReadable(std::optional<std::chrono::milliseconds> limit,
                                       const Cancellation& cancel) = 0;

    // One receive, after waitReadable: Done with bytes, Closed at the end of the stream,
    // TimedOut when nothing could be taken after all, Failed.
    virtual SocketOutcome receiveSome(char* buffer, std::size_t size) = 0;

    // Orderly close; nothing waits for the peer.
    virtual void close() = 0;
    // Closes at once with a reset, dropping whatever is still queued for the peer: an
    // abandoned upload must not linger pushing its body at a host that does not read.
    virtual void abort() = 0;

protected:
    Transport(Transport&&) = default;
    Transport& operator=(Transport&&) = default;
};

inline SocketOutcome Transport::sendFile(int, std::int64_t, std::size_t, const Cancellation&)
{
    return SocketOutcome{SocketOutcome::Status::Failed, 0, "No file sending on this connection."};
}

inline SocketOutcome Transport::sendSomeFromFile(int, std::int64_t, std::size_t,
                                                 const Cancellation&)
{
    return SocketOutcome{SocketOutcome::Status::Failed, 0, "No file sending on this connection."};
}

} // namespace tovelin
