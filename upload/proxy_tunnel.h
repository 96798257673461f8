#pragma once

#include "base/cancellation.h"
#include "upload/http/exchange_limits.h"
#include "upload/net/socket_outcome.h"
#include "upload/net/tcp_connection.h"

#include <string_view>

namespace tovelin {

// Sends the CONNECT request on a connection to the proxy and reads the answer, all by the
// deadline. Done: the connection now carries bytes to the endpoint, and nothing of them
// was read. Otherwise Cancelled, or Failed with the text that says why (the proxy's
// status line when it refused), not yet naming the proxy.
SocketOutcome openTunnel(TcpConnection& proxy, std::string_view request,
                         const ExchangeLimits& limits, TcpConnection::Clock::time_point deadline,
                         const Cancellation& cancel);

} // namespace tovelin
