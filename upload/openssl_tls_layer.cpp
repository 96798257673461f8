// The TLS back end on OpenSSL. The TLS session reads and writes through the TCP
// connection's own calls (a BIO of ours), so TLS stays a layer above TCP and every wait
// keeps the connection's cancel slices.
#include "upload/tls_layer.h"

#include <algorithm>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <utility>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;

constexpr char kPeerClosed[] = "Connection Closed Gracefully.";
constexpr char kConnectTimedOut[] = "Connect timed out.";

struct FreeSslContext
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct FreeSsl
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct FreeBioMethod
{
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

SocketOutcome failure(std::string message)
{
    return SocketOutcome{Status::Failed, 0, std::move(message)};
}

// The reason OpenSSL gives for its earliest queued error, or a stand-in.
std::string queuedReason()
{
    const unsigned long error = ERR_peek_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : "unknown error";
}

// The TCP side of one TLS session, and what the TLS calls met there.
struct Carrier
{
    TcpConnection tcp;
    std::string transportFailure; // the socket error's text, once one happened
    bool peerClosed = false;
};

Carrier& carrierOf(BIO* bio)
{
    return *static_cast<Carrier*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    Carrier& carrier = carrierOf(bio);
    const SocketOutcome sent = carrier.tcp.trySend(data, static_cast<std::size_t>(size));
    switch (sent.status) {
    case Status::Done:
        return static_cast<int>(sent.bytes);
    case Status::TimedOut:
        BIO_set_retry_write(bio);
        return -1;
    default:
        carrier.transportFailure = sent.message;
        return -1;
    }
}

int bioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    Carrier& carrier = carrierOf(bio);
    const SocketOutcome got = carrier.tcp.receiveSome(buffer, static_cast<std::size_t>(size));
    switch (got.status) {
    case Status::Done:
        return static_cast<int>(got.bytes);
    case Status::Closed:
        carrier.peerClosed = true;
        return 0;
    case Status::TimedOut:
        BIO_set_retry_read(bio);
        return -1;
    default:
        carrier.transportFailure = got.message;
        return -1;
    }
}

long bioControl(BIO*, int command, long, void*)
{
    // Writes go straight to the socket: there is never anything to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

bool isAddressLiteral(const std::string& host)
{
    return !host.empty() && (host.find(':') != std::string::npos ||
                             std::all_of(host.begin(), host.end(), [](char c) {
                                 return (c >= '0' && c <= '9') || c == '.';
                             }));
}

// The exchange over an established TLS session.
class TlsTransport final : public Transport
{
public:
    TlsTransport() = default;
    ~TlsTransport() override = default;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;
    TlsTransport(TlsTransport&&) = delete;
    TlsTransport& operator=(TlsTransport&&) = delete;

    Carrier carrier;
    std::unique_ptr<SSL, FreeSsl> ssl; // after the carrier: freed before it

    SocketOutcome sendSome(const char* data, std::size_t size, const Cancellation& cancel) override
    {
        // With partial writes on, each call sends at most one record and returns once
        // that record is wholly with the system.
        const int want = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        while (true) {
            if (cancel.cancelled()) {
                return SocketOutcome{Status::Cancelled, 0, {}};
            }
            ERR_clear_error();
            const int wrote = SSL_write(ssl.get(), data, want);
            if (wrote > 0) {
                return SocketOutcome{Status::Done, static_cast<std::size_t>(wrote), {}};
            }
            const int error = SSL_get_error(ssl.get(), wrote);
            SocketOutcome waited;
            if (error == SSL_ERROR_WANT_WRITE) {
                waited = carrier.tcp.waitWritable(std::nullopt, cancel);
            } else if (error == SSL_ERROR_WANT_READ) {
                waited = carrier.tcp.waitReadableUntil(std::nullopt, cancel);
            } else {
                return broken("SSL: send failed (");
            }
            if (waited.status != Status::Done) {
                return waited;
            }
        }
    }

    SocketOutcome waitReadable(std::optional<std::chrono::milliseconds> limit,
                               const Cancellation& cancel) override
    {
        if (SSL_pending(ssl.get()) > 0 || SSL_has_pending(ssl.get()) == 1) {
            return SocketOutcome{Status::Done, 0, {}};
        }
        return carrier.tcp.waitReadable(limit, cancel);
    }

    SocketOutcome receiveSome(char* buffer, std::size_t size) override
    {
        ERR_clear_error();
        const int got =
            SSL_read(ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (got > 0) {
            return SocketOutcome{Status::Done, static_cast<std::size_t>(got), {}};
        }
        switch (SSL_get_error(ssl.get(), got)) {
        case SSL_ERROR_ZERO_RETURN:
            return SocketOutcome{Status::Closed, 0, {}};
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // A record not yet whole, or one that carried no data (a session ticket).
            return SocketOutcome{Status::TimedOut, 0, {}};
        default:
            if (carrier.transportFailure.empty() && carrier.peerClosed) {
                m_broken = true;
                return SocketOutcome{Status::Closed, 0, {}};
            }
            return broken("SSL: receive failed (");
        }
    }

    void close() override
    {
        if (!m_broken && carrier.tcp.isOpen()) {
            // The close notice goes out if the socket takes it at once; nobody waits.
            ERR_clear_error();
            SSL_shutdown(ssl.get());
        }
        carrier.tcp.close();
    }

    void abort() override { carrier.tcp.abort(); }

private:
    SocketOutcome broken(const char* what)
    {
        m_broken = true;
        if (!carrier.transportFailure.empty()) {
            return failure(carrier.transportFailure);
        }
        return failure(what + queuedReason() + ")");
    }

    bool m_broken = false;
};

// The text for a handshake that did not complete.
std::string handshakeFailure(SSL* ssl, const Carrier& carrier)
{
    if (!carrier.transportFailure.empty()) {
        return carrier.transportFailure;
    }
    if (carrier.peerClosed) {
        return kPeerClosed;
    }
    const long verified = SSL_get_verify_result(ssl);
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return "SSL: certificate name mismatch";
    }
    if (verified != X509_V_OK) {
        return std::string("SSL: certificate verify failed (") +
               X509_verify_cert_error_string(verified) + ")";
    }
    return "SSL: handshake failed (" + queuedReason() + ")";
}

} // namespace

struct TlsLayer::Context
{
    std::unique_ptr<SSL_CTX, FreeSslContext> context;
    std::unique_ptr<BIO_METHOD, FreeBioMethod> carrierMethod;
    std::string failure; // why the context could not be made; empty when it could
};

TlsLayer::TlsLayer(TlsTrust trust) : m_trust(std::move(trust)) {}

TlsLayer::~TlsLayer() = default;

std::unique_ptr<Transport> TlsLayer::secure(TcpConnection tcp, const std::string& host,
                                            TcpConnection::Clock::time_point deadline,
                                            const Cancellation& cancel, SocketOutcome& outcome)
{
    ERR_clear_error();
    if (!m_context) {
        // Made on the first secure connection, so a plain-only client never reads the
        // trust store.
        m_context = std::make_unique<Context>();
        Context& made = *m_context;
        made.context.reset(SSL_CTX_new(TLS_client_method()));
        made.carrierMethod.reset(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovelin tcp"));
        SSL_CTX* context = made.context.get();
        if (!context || !made.carrierMethod ||
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
            made.failure = "SSL: cannot set up TLS (" + queuedReason() + ")";
        } else {
            BIO_meth_set_write(made.carrierMethod.get(), bioWrite);
            BIO_meth_set_read(made.carrierMethod.get(), bioRead);
            BIO_meth_set_ctrl(made.carrierMethod.get(), bioControl);
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
            SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
            SSL_CTX_set_mode(context,
                             SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            // A system without a trust store still has the extra anchor, so this may fail.
            SSL_CTX_set_default_verify_paths(context);
            if (!m_trust.extraAnchorFile.empty() &&
                SSL_CTX_load_verify_locations(context, m_trust.extraAnchorFile.c_str(), nullptr) !=
                    1) {
                made.failure = "SSL: cannot read CA file " + m_trust.extraAnchorFile;
            }
        }
        ERR_clear_error();
    }
    if (!m_context->failure.empty()) {
        outcome = failure(m_context->failure);
        return nullptr;
    }

    auto transport = std::make_unique<TlsTransport>();
    transport->carrier.tcp = std::move(tcp);
    transport->ssl.reset(SSL_new(m_context->context.get()));
    SSL* ssl = transport->ssl.get();
    BIO* bio = ssl ? BIO_new(m_context->carrierMethod.get()) : nullptr;
    if (!bio) {
        outcome = failure("SSL: cannot set up TLS (" + queuedReason() + ")");
        return nullptr;
    }
    BIO_set_data(bio, &transport->carrier);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    if (isAddressLiteral(host)) {
        // An address is checked against the certificate's IP entries and sent as no name.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            outcome = failure("SSL: cannot check the address " + host);
            return nullptr;
        }
    } else if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
               SSL_set1_host(ssl, host.c_str()) != 1) {
        outcome = failure("SSL: cannot check the name " + host);
        return nullptr;
    }
    SSL_set_connect_state(ssl);

    while (true) {
        ERR_clear_error();
        const int done = SSL_do_handshake(ssl);
        if (done == 1) {
            outcome = SocketOutcome{Status::Done, 0, {}};
            return transport;
        }
        SocketOutcome waited;
        switch (SSL_get_error(ssl, done)) {
        case SSL_ERROR_WANT_READ:
            waited = transport->carrier.tcp.waitReadableUntil(deadline, cancel);
            break;
        case SSL_ERROR_WANT_WRITE:
            waited = transport->carrier.tcp.waitWritable(deadline, cancel);
            break;
        default:
            outcome = failure(handshakeFailure(ssl, transport->carrier));
            return nullptr;
        }
        if (waited.status == Status::TimedOut) {
            outcome = failure(kConnectTimedOut);
            return nullptr;
        }
        if (waited.status != Status::Done) {
            outcome = waited;
            return nullptr;
        }
    }
}

} // namespace tovelin
