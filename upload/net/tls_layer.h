#pragma once

#include "base/cancellation.h"
#include "upload/net/socket_outcome.h"
#include "upload/net/tcp_connection.h"
#include "upload/net/transport.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tovelin {

// Whether a connection may hand its encryption to the kernel's TLS once the handshake is
// done, so the file's bytes go straight from the file to the socket. Only where the kernel
// offers it (Linux with its TLS module), else OpenSSL encrypts in the process as always.
enum class KernelTls
{
    WhereOffered,
    Never,
};

// Whom a TLS connection trusts: the system's trust store (on Linux, SSL_CERT_FILE and
// SSL_CERT_DIR replace it as they do for other programs; Windows has its own roots), plus
// an optional PEM file of further anchors; and whether it may use the kernel's TLS.
struct TlsTrust
{
    std::string extraAnchorFile;
    KernelTls kernel = KernelTls::WhereOffered;
};

// The most plaintext one TLS write takes: one block of the body.
inline constexpr std::size_t kMostPerTlsWrite = 32768;

// TLS over an open TCP connection: TLS 1.2 or newer, the server's name sent, its chain
// verified and its name (or address) checked. Verification cannot be switched off. One
// layer serves every connection of a client, so the trust store is read once. Each TLS
// back end has its own source behind this header.
class TlsLayer
{
public:
    explicit TlsLayer(TlsTrust trust = {});
    ~TlsLayer();
    TlsLayer(const TlsLayer&) = delete;
    TlsLayer& operator=(const TlsLayer&) = delete;

    // Runs the client handshake for `host` (a name or an address literal) by the
    // deadline, which is the connect's: running out of it is "Connect timed out.". On
    // success the transport carries the exchange; otherwise it is null and `outcome` is
    // Cancelled or Failed with the link box's text.
    std::unique_ptr<Transport> secure(TcpConnection tcp, const std::string& host,
                                      TcpConnection::Clock::time_point deadline,
                                      const Cancellation& cancel, SocketOutcome& outcome);

    // The back end's state, shared by the connections: its own source defines it.
    struct Context;

private:
    std::unique_ptr<Context> m_context;
    TlsTrust m_trust;
};

} // namespace tovelin
