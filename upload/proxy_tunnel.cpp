/*
 * Sends the CONNECT request on the proxy connection, then feeds the proxy's answer to a
 * TunnelReply until it reports the tunnel open or a failure. Sending and reading share one
 * deadline and one cancellation. A send that cannot go on waits for the socket to become writable.
 * Each read first waits for it to become readable. Running past the deadline at either wait turns
 * into the connect's time-out text.
 */
#include "upload/proxy_tunnel.h"

#include "upload/http/tunnel_reply.h"

#include <string>
#include <utility>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;

SocketOutcome failure(std::string message)
{
    return SocketOutcome{Status::Failed, 0, std::move(message)};
}

// Running out of the deadline is the connect's time-out; anything else stays as it is.
SocketOutcome stopped(const SocketOutcome& outcome)
{
    return outcome.status == Status::TimedOut ? failure(kConnectTimedOutText) : outcome;
}

} // namespace

SocketOutcome openTunnel(TcpConnection& proxy, std::string_view request,
                         const ExchangeLimits& limits, TcpConnection::Clock::time_point deadline,
                         const Cancellation& cancel)
{
    while (!request.empty()) {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        SocketOutcome sent = proxy.trySend(request.data(), request.size());
        if (sent.status == Status::Done) {
            // trySend may take only part of the request; the rest is sent from where it stopped.
            request.remove_prefix(sent.bytes);
            continue;
        }
        // A TimedOut send is waited out until the socket is writable; any other status ends the
        // call as it came.
        if (sent.status != Status::TimedOut) {
            return sent;
        }
        if (const SocketOutcome waited = proxy.waitWritable(deadline, cancel);
            waited.status != Status::Done) {
            return stopped(waited);
        }
    }

    TunnelReply reply(limits);
    while (reply.state() == TunnelReply::State::Reading) {
        const SocketOutcome waited = proxy.waitReadableUntil(deadline, cancel);
        if (waited.status != Status::Done) {
            return stopped(waited);
        }
        // One byte at a time, so that nothing past the answer is taken from the tunnel;
        // the answer is a few short lines.
        char byte = 0;
        SocketOutcome got = proxy.receiveSome(&byte, 1);
        while (got.status == Status::Done && reply.state() == TunnelReply::State::Reading) {
            reply.feed(std::string_view(&byte, 1));
            // The loop stops reading once the reply leaves Reading, so the byte after the answer
            // stays in the socket.
            if (reply.state() == TunnelReply::State::Reading) {
                got = proxy.receiveSome(&byte, 1);
            }
        }
        // A close is handed to the reply so that it can settle; any status other than Closed or
        // Failed goes back to waiting for readability.
        if (got.status == Status::Closed) {
            reply.peerClosed();
        } else if (got.status == Status::Failed) {
            return got;
        }
    }
    // Anything but Open ends as Failed with the reply's own reason.
    if (reply.state() == TunnelReply::State::Open) {
        return SocketOutcome{Status::Done, 0, {}};
    }
    return failure(reply.failure());
}

} // namespace tovelin
