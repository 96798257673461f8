// TLS linked into the program, where no module is loaded: the Windows build, on the
// system's own TLS.
#include "upload/net/tls_back_end.h"

#include <utility>

namespace tovelin {

struct TlsLayer::Context
{
    std::unique_ptr<TlsBackEnd> backEnd;
};

TlsLayer::TlsLayer(TlsTrust trust) : m_trust(std::move(trust)) {}

TlsLayer::~TlsLayer() = default;

std::unique_ptr<Transport> TlsLayer::secure(TcpConnection tcp, const std::string& host,
                                            TcpConnection::Clock::time_point deadline,
                                            const Cancellation& cancel, SocketOutcome& outcome)
{
    if (!m_context) {
        // Made on the first secure connection, so a plain-only client never touches TLS.
        m_context = std::make_unique<Context>();
        m_context->backEnd = makeSchannelBackEnd(m_trust);
    }
    return m_context->backEnd->secure(std::move(tcp), host, deadline, cancel, outcome);
}

} // namespace tovelin
