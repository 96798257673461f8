// The TLS back end on OpenSSL. The TLS session reads and writes through the TCP
// connection's own calls (a BIO of ours), so TLS stays a layer above TCP and every wait
// keeps the connection's cancel slices. The records of one write are gathered and handed
// to the socket together, so a block of the body costs one send call, as over plain TCP.
//
// Where the kernel offers TLS of its own, OpenSSL writes to the socket itself instead (the
// kernel takes the keys from OpenSSL's socket BIO only) and, once the kernel encrypts,
// sends the file's bytes straight from the file (SSL_sendfile). Reading stays with our BIO
// and in the process. Every wait of that path is still the connection's own.
#include "upload/net/socket_error.h"
#include "upload/net/tls_back_end.h"
#include "upload/platform/posix/sigpipe_hold.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;
using Clock = TcpConnection::Clock;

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
struct FreeLookupMethod
{
    void operator()(X509_LOOKUP_METHOD* method) const { X509_LOOKUP_meth_free(method); }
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

// Whether the kernel takes TLS on this connected socket: it attaches its TLS layer only
// when its TLS module is there. Until keys are handed to it, the socket works as before.
bool kernelTakesTls(const TcpConnection& tcp)
{
    static constexpr char kLayer[] = "tls";
    return ::setsockopt(tcp.socket().get(), SOL_TCP, TCP_ULP, kLayer, sizeof kLayer) == 0;
}

// The TCP side of one TLS session, and what the TLS calls met there.
struct Carrier
{
    TcpConnection tcp;
    std::vector<char> outgoing; // records written by TLS, not yet with the socket
    std::size_t outgoingSent = 0;
    std::string transportFailure; // the socket error's text, once one happened
    bool peerClosed = false;

    bool hasOutgoing() const { return outgoingSent < outgoing.size(); }

    // Hands the gathered records to the socket, waiting while it is full (until the
    // deadline, when there is one). Done once all went.
    SocketOutcome flush(std::optional<Clock::time_point> deadline, const Cancellation& cancel)
    {
        while (hasOutgoing()) {
            SocketOutcome sent =
                tcp.trySend(outgoing.data() + outgoingSent, outgoing.size() - outgoingSent);
            if (sent.status == Status::Done) {
                outgoingSent += sent.bytes;
                continue;
            }
            if (sent.status == Status::TimedOut) {
                sent = tcp.waitWritable(deadline, cancel);
                if (sent.status == Status::Done) {
                    continue;
                }
            }
            if (sent.status == Status::Failed) {
                transportFailure = sent.message;
            }
            return sent;
        }
        outgoing.clear();
        outgoingSent = 0;
        return SocketOutcome{Status::Done, 0, {}};
    }

    // What the socket takes at once; the rest waits for the next flush.
    void flushWhatGoes()
    {
        const Cancellation never;
        flush(Clock::now(), never);
    }
};

Carrier& carrierOf(BIO* bio)
{
    return *static_cast<Carrier*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    std::vector<char>& outgoing = carrierOf(bio).outgoing;
    outgoing.insert(outgoing.end(), data, data + size);
    return size;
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
    // The gathered records are flushed by the transport, which knows how long it may wait.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// The system's bundle of trust anchors, read whole only on the first issuer that nothing
// else knows: an upload whose anchor is already at hand never pays for reading it.
struct LazyBundle
{
    std::string path;
    bool read = false;
};

int lazyBundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                        X509_OBJECT* found)
{
    auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
    if (bundle == nullptr || bundle->read || type != X509_LU_X509) {
        return 0;
    }
    bundle->read = true;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (X509_STORE_load_file(store, bundle->path.c_str()) != 1) {
        ERR_clear_error();
        return 0;
    }
    X509_STORE_lock(store);
    X509_OBJECT* known =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, name);
    X509* certificate = known != nullptr ? X509_OBJECT_get0_X509(known) : nullptr;
    const int ok = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
    if (ok) {
        // The caller takes its own reference, as from the store's own lookups; the store
        // keeps the certificate alive meanwhile.
        X509_free(certificate);
    }
    X509_STORE_unlock(store);
    return ok;
}

// Where the system's trust store is, unless the environment names another place.
std::string trustPlace(const char* variable, const char* fallback)
{
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : fallback;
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
    // OpenSSL writes to the socket itself, for the kernel's TLS; reading is still ours.
    bool direct = false;

    // One TLS write of up to a block; it counts once all its records are with the system.
    SocketOutcome sendSome(const char* data, std::size_t size, const Cancellation& cancel) override
    {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        const int length = static_cast<int>(std::min(size, kMostPerTlsWrite));
        while (true) {
            ERR_clear_error();
            errno = 0;
            int wrote = 0;
            {
                const SigpipeHold hold(direct);
                wrote = SSL_write(ssl.get(), data, length);
            }
            const int error = errno;
            if (wrote > 0) {
                SocketOutcome flushed = carrier.flush(std::nullopt, cancel);
                if (flushed.status != Status::Done) {
                    m_broken = m_broken || flushed.status == Status::Failed;
                    return flushed;
                }
                return SocketOutcome{Status::Done, static_cast<std::size_t>(wrote), {}};
            }
            // Only a socket OpenSSL writes itself can be full; the write is then repeated
            // as it was, as OpenSSL wants.
            if (SSL_get_error(ssl.get(), wrote) != SSL_ERROR_WANT_WRITE) {
                return broken("SSL: send failed (", error);
            }
            if (SocketOutcome waited = waitWritable(cancel); waited.status != Status::Done) {
                return waited;
            }
        }
    }

    bool sendsFromFiles() const override
    {
        return direct && BIO_get_ktls_send(SSL_get_wbio(ssl.get()));
    }

    SocketOutcome sendFile(int file, std::int64_t offset, std::size_t size,
                           const Cancellation& cancel) override
    {
        std::size_t sent = 0;
        while (sent < size) {
            if (cancel.cancelled()) {
                return SocketOutcome{Status::Cancelled, 0, {}};
            }
            ERR_clear_error();
            errno = 0;
            ossl_ssize_t took = 0;
            {
                const SigpipeHold hold(true);
                took = SSL_sendfile(ssl.get(), file,
                                    static_cast<off_t>(offset + static_cast<std::int64_t>(sent)),
                                    size - sent, 0);
            }
            const int error = errno;
            if (took > 0) {
                sent += static_cast<std::size_t>(took);
                continue;
            }
            if (took == 0) {
                break; // the file ended early
            }
            if (SSL_get_error(ssl.get(), static_cast<int>(took)) != SSL_ERROR_WANT_WRITE) {
                return broken("SSL: send failed (", error);
            }
            if (SocketOutcome waited = waitWritable(cancel); waited.status != Status::Done) {
                return waited;
            }
        }
        return SocketOutcome{Status::Done, sent, {}};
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
        int got = 0;
        {
            // Reading may write records of its own (the answer to a key update).
            const SigpipeHold hold(direct);
            got =
                SSL_read(ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        }
        carrier.flushWhatGoes();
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
            return broken("SSL: receive failed (", 0);
        }
    }

    void close() override
    {
        if (!m_broken && carrier.tcp.isOpen()) {
            // The close notice goes out if the socket takes it at once; nobody waits.
            ERR_clear_error();
            {
                const SigpipeHold hold(direct);
                SSL_shutdown(ssl.get());
            }
            carrier.flushWhatGoes();
        }
        carrier.tcp.close();
    }

    void abort() override { carrier.tcp.abort(); }

private:
    SocketOutcome waitWritable(const Cancellation& cancel)
    {
        SocketOutcome waited = carrier.tcp.waitWritable(std::nullopt, cancel);
        m_broken = m_broken || waited.status == Status::Failed;
        return waited;
    }

    // `socketError`: the errno of a socket OpenSSL wrote itself, 0 when none applies.
    SocketOutcome broken(const char* what, int socketError)
    {
        m_broken = true;
        if (!carrier.transportFailure.empty()) {
            return failure(carrier.transportFailure);
        }
        if (direct && socketError != 0 && ERR_GET_LIB(ERR_peek_error()) != ERR_LIB_SSL) {
            return failure(socketErrorMessageForErrno(socketError));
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
        return kPeerClosedText;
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

// The state the connections share.
struct Context
{
    // Before the context, which uses them until it is freed.
    LazyBundle bundle;
    std::unique_ptr<X509_LOOKUP_METHOD, FreeLookupMethod> bundleMethod;
    std::unique_ptr<BIO_METHOD, FreeBioMethod> carrierMethod;
    std::unique_ptr<SSL_CTX, FreeSslContext> context;
    std::string failure; // why the context could not be made; empty when it could
};

// The client context: TLS 1.2 or newer, the peer verified against the anchor the user
// named (read now) and the system's trust store (OpenSSL's default places, which
// SSL_CERT_FILE and SSL_CERT_DIR move): its folder looked up by name hash, its bundle
// read when nothing else knows an issuer.
std::string makeContext(Context& made, const TlsTrust& trust)
{
    made.context.reset(SSL_CTX_new(TLS_client_method()));
    made.carrierMethod.reset(
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovelin tcp"));
    made.bundleMethod.reset(X509_LOOKUP_meth_new("tovelin lazy bundle"));
    SSL_CTX* context = made.context.get();
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    if (!store || !made.carrierMethod || !made.bundleMethod ||
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        X509_LOOKUP_meth_set_get_by_subject(made.bundleMethod.get(), lazyBundleBySubject) != 1) {
        return "SSL: cannot set up TLS (" + queuedReason() + ")";
    }
    BIO_meth_set_write(made.carrierMethod.get(), bioWrite);
    BIO_meth_set_read(made.carrierMethod.get(), bioRead);
    BIO_meth_set_ctrl(made.carrierMethod.get(), bioControl);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);

    if (!trust.extraAnchorFile.empty() &&
        X509_STORE_load_file(store, trust.extraAnchorFile.c_str()) != 1) {
        return "SSL: cannot read CA file " + trust.extraAnchorFile;
    }
    // A missing folder is no failure: the bundle may still know the issuer.
    X509_STORE_load_path(
        store, trustPlace(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()).c_str());
    X509_LOOKUP* bundleLookup = X509_STORE_add_lookup(store, made.bundleMethod.get());
    if (!bundleLookup) {
        return "SSL: cannot set up TLS (" + queuedReason() + ")";
    }
    made.bundle.path = trustPlace(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    X509_LOOKUP_set_method_data(bundleLookup, &made.bundle);
    return {};
}

class OpenSslBackEnd final : public TlsBackEnd
{
public:
    explicit OpenSslBackEnd(const TlsTrust& trust) : m_kernel(trust.kernel)
    {
        ERR_clear_error();
        m_context.failure = makeContext(m_context, trust);
        ERR_clear_error();
    }

    std::unique_ptr<Transport> secure(TcpConnection tcp, const std::string& host,
                                      Clock::time_point deadline, const Cancellation& cancel,
                                      SocketOutcome& outcome) override;

private:
    Context m_context;
    KernelTls m_kernel;
};

std::unique_ptr<Transport> OpenSslBackEnd::secure(TcpConnection tcp, const std::string& host,
                                                  Clock::time_point deadline,
                                                  const Cancellation& cancel,
                                                  SocketOutcome& outcome)
{
    ERR_clear_error();
    if (!m_context.failure.empty()) {
        outcome = failure(m_context.failure);
        return nullptr;
    }

    auto transport = std::make_unique<TlsTransport>();
    transport->carrier.tcp = std::move(tcp);
    transport->ssl.reset(SSL_new(m_context.context.get()));
    SSL* ssl = transport->ssl.get();
    BIO* bio = ssl ? BIO_new(m_context.carrierMethod.get()) : nullptr;
    if (!bio) {
        outcome = failure("SSL: cannot set up TLS (" + queuedReason() + ")");
        return nullptr;
    }
    BIO_set_data(bio, &transport->carrier);
    BIO_set_init(bio, 1);
    BIO* writer = bio;
    if (m_kernel == KernelTls::WhereOffered && kernelTakesTls(transport->carrier.tcp)) {
        // OpenSSL hands the keys to the kernel once the handshake is done, if the kernel
        // takes its cipher; until then, and otherwise, it encrypts itself.
        writer = BIO_new_socket(transport->carrier.tcp.socket().get(), BIO_NOCLOSE);
        if (!writer) {
            BIO_free(bio);
            outcome = failure("SSL: cannot set up TLS (" + queuedReason() + ")");
            return nullptr;
        }
        transport->direct = true;
        SSL_set_options(ssl, SSL_OP_ENABLE_KTLS);
    }
    SSL_set_bio(ssl, bio, writer);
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
        errno = 0;
        int done = 0;
        {
            const SigpipeHold hold(transport->direct);
            done = SSL_do_handshake(ssl);
        }
        const int socketError = errno;
        const int error = SSL_get_error(ssl, done);
        if (transport->direct && error == SSL_ERROR_SYSCALL && socketError != 0 &&
            transport->carrier.transportFailure.empty()) {
            // OpenSSL's own write to the socket failed.
            transport->carrier.transportFailure = socketErrorMessageForErrno(socketError);
        }
        // Whatever the handshake wrote goes out before anything waits for the answer.
        const SocketOutcome flushed = transport->carrier.flush(deadline, cancel);
        if (flushed.status == Status::TimedOut) {
            outcome = failure(kConnectTimedOutText);
            return nullptr;
        }
        if (flushed.status == Status::Cancelled) {
            outcome = flushed;
            return nullptr;
        }
        if (done == 1 && flushed.status == Status::Done) {
            outcome = SocketOutcome{Status::Done, 0, {}};
            return transport;
        }
        const bool wantsRead = error == SSL_ERROR_WANT_READ;
        // Only a socket OpenSSL writes itself can be full.
        const bool wantsWrite = error == SSL_ERROR_WANT_WRITE && transport->direct;
        if ((!wantsRead && !wantsWrite) || flushed.status != Status::Done) {
            outcome = failure(handshakeFailure(ssl, transport->carrier));
            return nullptr;
        }
        const SocketOutcome waited =
            wantsRead ? transport->carrier.tcp.waitReadableUntil(deadline, cancel)
                      : transport->carrier.tcp.waitWritable(deadline, cancel);
        if (waited.status == Status::TimedOut) {
            outcome = failure(kConnectTimedOutText);
            return nullptr;
        }
        if (waited.status != Status::Done) {
            outcome = waited;
            return nullptr;
        }
    }
}

} // namespace

std::unique_ptr<TlsBackEnd> makeOpenSslBackEnd(const TlsTrust& trust)
{
    return std::make_unique<OpenSslBackEnd>(trust);
}

} // namespace tovelin

#ifdef TOVELIN_TLS_MODULE
// The module's one exported symbol; the caller owns what it returns.
extern "C" __attribute__((visibility("default"))) tovelin::TlsBackEnd*
tovelin_tls_back_end(const tovelin::TlsTrust* trust)
{
    return tovelin::makeOpenSslBackEnd(*trust).release();
}
#endif
