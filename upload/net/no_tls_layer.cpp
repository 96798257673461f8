// The TLS back end of a build made without one (a Windows build without OpenSSL): an
// https endpoint fails with a clear line instead of the build failing.
#include "upload/net/tls_layer.h"

#include <utility>

namespace tovelin {

struct TlsLayer::Context
{
};

TlsLayer::TlsLayer(TlsTrust trust) : m_trust(std::move(trust)) {}

TlsLayer::~TlsLayer() = default;

std::unique_ptr<Transport> TlsLayer::secure(TcpConnection /*tcp*/, const std::string& /*host*/,
                                            TcpConnection::Clock::time_point /*deadline*/,
                                            const Cancellation& /*cancel*/, SocketOutcome& outcome)
{
    outcome = SocketOutcome{SocketOutcome::Status::Failed, 0, "SSL: not supported by this build"};
    return nullptr;
}

} // namespace tovelin
