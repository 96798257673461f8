// The TLS back end on the system's own TLS (the Schannel security package): nothing to
// ship beside the program. The package only turns bytes into records and back; the bytes
// travel through the TCP connection's own calls, so every wait keeps its cancel slices,
// and the records of one write go to the socket together, as over plain TCP. The package
// is told not to judge the server's certificate: CertificateTrust does, with the anchors
// the user named.
#include "base/windows_text.h"
#include "upload/net/tls_back_end.h"
#include "upload/platform/windows/certificate_address.h"
#include "upload/platform/windows/certificate_trust.h"
#include "upload/platform/windows/sspi_handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace tovelin {

namespace {

using Status = SocketOutcome::Status;
using Clock = TcpConnection::Clock;

// What one receive asks of the socket.
constexpr std::size_t kReceiveBytes = 16384 + 512;
// More ciphertext than any record holds, still not decrypting: the peer is not speaking TLS.
constexpr std::size_t kMostBuffered = 1U << 17U;

constexpr ULONG kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                  ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

SocketOutcome failure(std::string message)
{
    return SocketOutcome{Status::Failed, 0, std::move(message)};
}

// The package's status in words where they say more than its number.
std::string statusText(SECURITY_STATUS status)
{
    switch (status) {
    case SEC_E_ILLEGAL_MESSAGE:
        return "illegal message";
    case SEC_E_ALGORITHM_MISMATCH:
        return "no shared algorithm or protocol version";
    case SEC_E_UNSUPPORTED_FUNCTION:
        return "unsupported protocol";
    case SEC_E_DECRYPT_FAILURE:
        return "decryption failed";
    case SEC_E_MESSAGE_ALTERED:
        return "message altered";
    case SEC_E_INVALID_TOKEN:
        return "invalid token";
    default:
        break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

// Whether the bytes can begin a TLS record: a content type and a major version of 3. A
// peer that is not speaking TLS (a plain HTTP answer) is told apart at once; the package
// may instead wait for the rest of a "record" that never comes.
bool startsLikeRecord(const std::vector<char>& bytes)
{
    constexpr unsigned char kFirstType = 20; // the lowest record type TLS defines
    constexpr unsigned char kLastType = 24;  // the highest (heartbeat)
    const auto type = static_cast<unsigned char>(bytes.empty() ? kFirstType : bytes[0]);
    return type >= kFirstType && type <= kLastType && (bytes.size() < 2 || bytes[1] == 3);
}

// What a socket step of the handshake that did not complete means: the timeout's text, a
// cancel left in `outcome` with no text, or the socket's own failure.
std::string handshakeStepFailure(const SocketOutcome& step, SocketOutcome& outcome)
{
    if (step.status == Status::TimedOut) {
        return kConnectTimedOutText;
    }
    if (step.status == Status::Cancelled) {
        outcome = step;
        return {};
    }
    return step.message;
}

// Hands `bytes` to the socket, waiting while it is full (until the deadline, when there is
// one). Done once all went.
SocketOutcome sendAll(TcpConnection& tcp, const char* bytes, std::size_t size,
                      std::optional<Clock::time_point> deadline, const Cancellation& cancel)
{
    std::size_t sent = 0;
    while (sent < size) {
        SocketOutcome one = tcp.trySend(bytes + sent, size - sent);
        if (one.status == Status::Done) {
            sent += one.bytes;
            continue;
        }
        if (one.status == Status::TimedOut) {
            one = tcp.waitWritable(deadline, cancel);
            if (one.status == Status::Done) {
                continue;
            }
        }
        return one;
    }
    return SocketOutcome{Status::Done, size, {}};
}

// The exchange over an established TLS session.
class SchannelTransport final : public Transport
{
public:
    SchannelTransport() = default;
    ~SchannelTransport() override = default;
    SchannelTransport(const SchannelTransport&) = delete;
    SchannelTransport& operator=(const SchannelTransport&) = delete;
    SchannelTransport(SchannelTransport&&) = delete;
    SchannelTransport& operator=(SchannelTransport&&) = delete;

    TcpConnection tcp;
    CredentialsHandle* credentials = nullptr; // the back end's, which outlives this
    SecurityContext context;
    SecPkgContext_StreamSizes sizes{};
    std::vector<char> incoming; // ciphertext not yet decrypted
    bool needMore = false;      // what is in `incoming` is no whole record

    // One TLS write of up to a block, in as many records as it needs; it counts once all
    // of them are with the system.
    SocketOutcome sendSome(const char* data, std::size_t size, const Cancellation& cancel) override
    {
        if (cancel.cancelled()) {
            return SocketOutcome{Status::Cancelled, 0, {}};
        }
        const std::size_t taken = std::min(size, kMostPerTlsWrite);
        std::vector<char> records;
        for (std::size_t at = 0; at < taken;) {
            const std::size_t part = std::min<std::size_t>(taken - at, sizes.cbMaximumMessage);
            const std::size_t start = records.size();
            records.resize(start + sizes.cbHeader + part + sizes.cbTrailer);
            char* record = records.data() + start;
            std::memcpy(record + sizes.cbHeader, data + at, part);
            SecBuffer buffers[4] = {
                {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                {static_cast<ULONG>(part), SECBUFFER_DATA, record + sizes.cbHeader},
                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + part},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::EncryptMessage(context.get(), 0, &description, 0);
            if (status != SEC_E_OK) {
                m_broken = true;
                return failure("SSL: send failed (" + statusText(status) + ")");
            }
            // The trailer may come out shorter than the most it can be.
            records.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
            at += part;
        }
        SocketOutcome sent = sendAll(tcp, records.data(), records.size(), std::nullopt, cancel);
        if (sent.status != Status::Done) {
            // Part of a record may have gone: the stream cannot go on.
            m_broken = true;
            return sent;
        }
        return SocketOutcome{Status::Done, taken, {}};
    }

    SocketOutcome waitReadable(std::optional<std::chrono::milliseconds> limit,
                               const Cancellation& cancel) override
    {
        if (m_plainTaken < m_plain.size() || m_closed || (!incoming.empty() && !needMore)) {
            return SocketOutcome{Status::Done, 0, {}};
        }
        return tcp.waitReadable(limit, cancel);
    }

    SocketOutcome receiveSome(char* buffer, std::size_t size) override
    {
        if (m_plainTaken == m_plain.size() && !m_closed) {
            if (incoming.empty() || needMore) {
                SocketOutcome got = takeFromSocket();
                if (got.status != Status::Done) {
                    return got;
                }
            }
            SocketOutcome decrypted = decrypt();
            if (decrypted.status != Status::Done) {
                return decrypted;
            }
        }
        if (m_plainTaken < m_plain.size()) {
            const std::size_t count = std::min(size, m_plain.size() - m_plainTaken);
            std::memcpy(buffer, m_plain.data() + m_plainTaken, count);
            m_plainTaken += count;
            return SocketOutcome{Status::Done, count, {}};
        }
        if (m_closed) {
            return SocketOutcome{Status::Closed, 0, {}};
        }
        // A record that carried no data.
        return SocketOutcome{Status::TimedOut, 0, {}};
    }

    void close() override
    {
        if (!m_broken && tcp.isOpen()) {
            // The close notice goes out if the socket takes it at once; nobody waits.
            sendCloseNotice();
        }
        tcp.close();
    }

    void abort() override { tcp.abort(); }

    // Takes what the socket has into `incoming`.
    SocketOutcome takeFromSocket()
    {
        if (incoming.size() >= kMostBuffered) {
            m_broken = true;
            return failure("SSL: receive failed (record too long)");
        }
        const std::size_t had = incoming.size();
        incoming.resize(had + kReceiveBytes);
        SocketOutcome got = tcp.receiveSome(incoming.data() + had, kReceiveBytes);
        incoming.resize(had + (got.status == Status::Done ? got.bytes : 0));
        if (got.status == Status::Done) {
            needMore = false;
        } else if (got.status == Status::Closed) {
            // The stream ends here, a close notice or not, as in the Linux build.
            m_closed = true;
            return SocketOutcome{Status::Closed, 0, {}};
        } else if (got.status == Status::Failed) {
            m_broken = true;
        }
        return got;
    }

private:
    // Decrypts the first whole record of `incoming` into the plaintext waiting to be read.
    SocketOutcome decrypt()
    {
        SecBuffer buffers[4] = {
            {static_cast<ULONG>(incoming.size()), SECBUFFER_DATA, incoming.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = ::DecryptMessage(context.get(), &description, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needMore = true;
            return SocketOutcome{Status::TimedOut, 0, {}};
        }
        if (status == SEC_I_CONTEXT_EXPIRED) {
            m_closed = true;
            return SocketOutcome{Status::Closed, 0, {}};
        }
        if (status != SEC_E_OK) {
            m_broken = true;
            return failure("SSL: receive failed (" +
                           (status == SEC_I_RENEGOTIATE ? std::string("renegotiation refused")
                                                        : statusText(status)) +
                           ")");
        }
        m_plain.clear();
        m_plainTaken = 0;
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& one : buffers) {
            if (one.BufferType == SECBUFFER_DATA && one.pvBuffer != nullptr) {
                const auto* bytes = static_cast<const char*>(one.pvBuffer);
                m_plain.assign(bytes, bytes + one.cbBuffer);
            } else if (one.BufferType == SECBUFFER_EXTRA) {
                extra = &one;
            }
        }
        // Decrypting works in place; what follows the record moves to the front.
        if (extra != nullptr) {
            std::memmove(incoming.data(), incoming.data() + incoming.size() - extra->cbBuffer,
                         extra->cbBuffer);
            incoming.resize(extra->cbBuffer);
        } else {
            incoming.clear();
        }
        return SocketOutcome{Status::Done, 0, {}};
    }

    void sendCloseNotice()
    {
        DWORD shutdown = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
        SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, &control};
        if (::ApplyControlToken(context.get(), &controlDescription) != SEC_E_OK) {
            return;
        }
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        const ContextBuffer owner(out);
        SecBufferDesc outDescription{SECBUFFER_VERSION, 1, &out};
        ULONG attributes = 0;
        const SECURITY_STATUS status = ::InitializeSecurityContextW(
            credentials->get(), context.get(), nullptr, kContextRequest, 0, 0, nullptr, 0, nullptr,
            &outDescription, &attributes, nullptr);
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer != nullptr) {
            tcp.trySend(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
        }
    }

    std::vector<char> m_plain; // decrypted, not yet read
    std::size_t m_plainTaken = 0;
    bool m_closed = false; // the peer ended the stream
    bool m_broken = false;
};

class SchannelBackEnd final : public TlsBackEnd
{
public:
    explicit SchannelBackEnd(const TlsTrust& trust) : m_trust(trust)
    {
        if (!m_trust.failure().empty()) {
            return;
        }
        // TLS 1.2 is what this form of the credentials can ask for everywhere.
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                           SCH_CRED_NO_SERVERNAME_CHECK;
        wchar_t package[] = UNISP_NAME_W;
        TimeStamp expiry{};
        const SECURITY_STATUS status =
            ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &settings,
                                        nullptr, nullptr, m_credentials.fill(), &expiry);
        if (status != SEC_E_OK) {
            m_credentials.forget();
            m_failure = "SSL: cannot set up TLS (" + statusText(status) + ")";
        }
    }

    std::unique_ptr<Transport> secure(TcpConnection tcp, const std::string& host,
                                      Clock::time_point deadline, const Cancellation& cancel,
                                      SocketOutcome& outcome) override;

private:
    std::string handshake(SchannelTransport& transport, const std::string& host,
                          Clock::time_point deadline, const Cancellation& cancel,
                          SocketOutcome& outcome);

    CertificateTrust m_trust;
    CredentialsHandle m_credentials;
    std::string m_failure;
};

// Runs the handshake; an empty text when it completed, else what failed (a cancel leaves
// its outcome in `outcome` and no text).
std::string SchannelBackEnd::handshake(SchannelTransport& transport, const std::string& host,
                                       Clock::time_point deadline, const Cancellation& cancel,
                                       SocketOutcome& outcome)
{
    // An address is sent as no name, as in the Linux build.
    std::wstring target = isAddressLiteral(host) ? std::wstring() : toUtf16(host);
    bool first = true;
    while (true) {
        SecBuffer in[2] = {{static_cast<ULONG>(transport.incoming.size()), SECBUFFER_TOKEN,
                            transport.incoming.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
        SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
        const ContextBuffer token(out[0]);
        const ContextBuffer alert(out[1]);
        SecBufferDesc outDescription{SECBUFFER_VERSION, 2, out};
        ULONG attributes = 0;
        const SECURITY_STATUS status = ::InitializeSecurityContextW(
            m_credentials.get(), first ? nullptr : transport.context.get(),
            target.empty() ? nullptr : target.data(), kContextRequest, 0, 0,
            first ? nullptr : &inDescription, 0, first ? transport.context.fill() : nullptr,
            &outDescription, &attributes, nullptr);
        if (first && FAILED(status)) {
            transport.context.forget();
        }
        first = false;

        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            transport.needMore = true;
        } else {
            // Whatever the handshake wrote goes out before anything waits for the answer.
            if (out[0].pvBuffer != nullptr && out[0].cbBuffer > 0) {
                const SocketOutcome sent =
                    sendAll(transport.tcp, static_cast<const char*>(out[0].pvBuffer),
                            out[0].cbBuffer, deadline, cancel);
                if (sent.status != Status::Done) {
                    // When the socket and the package both failed, the package's reason says more.
                    const bool socketFailed =
                        sent.status != Status::TimedOut && sent.status != Status::Cancelled;
                    return socketFailed && FAILED(status)
                               ? "SSL: handshake failed (" + statusText(status) + ")"
                               : handshakeStepFailure(sent, outcome);
                }
            }
            if (FAILED(status)) {
                return "SSL: handshake failed (" + statusText(status) + ")";
            }
            // What the package did not take belongs to the next step (or is data).
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
                transport.incoming.erase(transport.incoming.begin(),
                                         transport.incoming.end() - in[1].cbBuffer);
            } else {
                transport.incoming.clear();
            }
            if (status == SEC_E_OK) {
                return {};
            }
            if (!transport.incoming.empty() || status == SEC_I_INCOMPLETE_CREDENTIALS) {
                continue;
            }
        }
        const SocketOutcome waited = transport.tcp.waitReadableUntil(deadline, cancel);
        if (waited.status != Status::Done) {
            return handshakeStepFailure(waited, outcome);
        }
        const SocketOutcome got = transport.takeFromSocket();
        if (got.status == Status::Closed) {
            return kPeerClosedText;
        }
        if (got.status == Status::Failed) {
            return got.message;
        }
        if (!startsLikeRecord(transport.incoming)) {
            return "SSL: handshake failed (wrong version number)";
        }
    }
}

std::unique_ptr<Transport> SchannelBackEnd::secure(TcpConnection tcp, const std::string& host,
                                                   Clock::time_point deadline,
                                                   const Cancellation& cancel,
                                                   SocketOutcome& outcome)
{
    const std::string& setUp = !m_trust.failure().empty() ? m_trust.failure() : m_failure;
    if (!setUp.empty()) {
        outcome = failure(setUp);
        return nullptr;
    }
    auto transport = std::make_unique<SchannelTransport>();
    transport->tcp = std::move(tcp);
    transport->credentials = &m_credentials;
    outcome = SocketOutcome{Status::Done, 0, {}};
    const std::string failed = handshake(*transport, host, deadline, cancel, outcome);
    if (outcome.status == Status::Cancelled) {
        return nullptr;
    }
    if (!failed.empty()) {
        outcome = failure(failed);
        return nullptr;
    }

    const CERT_CONTEXT* presented = nullptr;
    SECURITY_STATUS status = ::QueryContextAttributesW(transport->context.get(),
                                                       SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
    const CertContext certificate(presented);
    if (status != SEC_E_OK || !certificate) {
        outcome = failure("SSL: handshake failed (no server certificate)");
        return nullptr;
    }
    if (std::string refused = m_trust.check(*certificate, host); !refused.empty()) {
        outcome = failure(std::move(refused));
        return nullptr;
    }
    status = ::QueryContextAttributesW(transport->context.get(), SECPKG_ATTR_STREAM_SIZES,
                                       &transport->sizes);
    if (status != SEC_E_OK) {
        outcome = failure("SSL: handshake failed (" + statusText(status) + ")");
        return nullptr;
    }
    return transport;
}

} // namespace

std::unique_ptr<TlsBackEnd> makeSchannelBackEnd(const TlsTrust& trust)
{
    return std::make_unique<SchannelBackEnd>(trust);
}

} // namespace tovelin
