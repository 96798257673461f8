#pragma once

#include "base/cancellation.h"
#include "upload/net/socket_outcome.h"
#include "upload/net/tcp_connection.h"
#include "upload/net/tls_layer.h"
#include "upload/net/transport.h"

#include <memory>
#include <string>

namespace tovelin {

// What a TLS library does for TlsLayer: the client handshake over an open connection, with
// the contract of TlsLayer::secure. A back end lives as long as the layer that made it,
// and every transport it made ends before it does.
class TlsBackEnd
{
public:
    TlsBackEnd() = default;
    virtual ~TlsBackEnd() = default;
    TlsBackEnd(const TlsBackEnd&) = delete;
    TlsBackEnd& operator=(const TlsBackEnd&) = delete;
    TlsBackEnd(TlsBackEnd&&) = delete;
    TlsBackEnd& operator=(TlsBackEnd&&) = delete;

    virtual std::unique_ptr<Transport> secure(TcpConnection tcp, const std::string& host,
                                              TcpConnection::Clock::time_point deadline,
                                              const Cancellation& cancel,
                                              SocketOutcome& outcome) = 0;
};

// The OpenSSL back end. In a build that loads TLS as a module, the module exports it as
// kTlsBackEndEntry, so a program that never speaks https never maps the TLS library.
std::unique_ptr<TlsBackEnd> makeOpenSslBackEnd(const TlsTrust& trust);

// The back end on the system's own TLS of Windows, linked into the program.
std::unique_ptr<TlsBackEnd> makeSchannelBackEnd(const TlsTrust& trust);

using TlsBackEndEntry = TlsBackEnd* (*)(const TlsTrust* trust);

inline constexpr char kTlsBackEndEntry[] = "tovelin_tls_back_end";

} // namespace tovelin
