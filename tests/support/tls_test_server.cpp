#include "tests/support/tls_test_server.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace tovelin::test {

namespace {

// No wait of a script may outlast this, whatever the client does.
constexpr std::chrono::seconds kWaitLimit{30};

struct FreeContext
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct FreeSsl
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void setTimeouts(int fd)
{
    const timeval limit{kWaitLimit.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The client's first flight: whatever arrives within a moment of the first byte.
std::string takeHello(int fd, ConnectionRecord& record)
{
    std::string taken;
    char buffer[16384];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        const int wait = taken.empty() ? static_cast<int>(kWaitLimit.count() * 1000) : 100;
        if (::poll(&entry, 1, wait) <= 0) {
            return taken;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            record.sawPeerClose();
            return taken;
        }
        taken.append(buffer, static_cast<std::size_t>(got));
    }
}

// Until the client closes (true), or the wait limit or the server's end (false).
bool holdUntilPeerCloses(int fd)
{
    char buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
    }
}

std::size_t contentLength(const std::string& head)
{
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (std::size_t at = 0; at + kName.size() <= head.size(); ++at) {
        if (::strncasecmp(head.c_str() + at, kName.data(), kName.size()) == 0) {
            return std::stoull(head.substr(at + kName.size()));
        }
    }
    return 0;
}

std::unique_ptr<SSL_CTX, FreeContext> serverContext(const TlsTestServer::Script& script)
{
    std::unique_ptr<SSL_CTX, FreeContext> context(SSL_CTX_new(TLS_server_method()));
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context.get(), script.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), script.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return nullptr;
    }
    if (script.maxVersion != 0) {
        // Old versions are off at the default security level, even for a server.
        SSL_CTX_set_security_level(context.get(), 0);
        SSL_CTX_set_min_proto_version(context.get(), 0);
        SSL_CTX_set_max_proto_version(context.get(), script.maxVersion);
    }
    return context;
}

// The server's side of the handshake on `fd`; nothing when it failed. The session keeps its
// own hold on the context.
std::unique_ptr<SSL, FreeSsl> acceptTls(int fd, const TlsTestServer::Script& script,
                                        ConnectionRecord& record)
{
    const auto context = serverContext(script);
    if (!context) {
        return nullptr;
    }
    std::unique_ptr<SSL, FreeSsl> ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        return nullptr;
    }
    record.handshakeDone = true;
    return ssl;
}

// Until the client resets or closes (true) or the wait limit (false), reading nothing.
bool waitForPeerWithoutReading(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0}; // a reset or hang-up is reported whatever is asked
    return ::poll(&entry, 1, static_cast<int>(kWaitLimit.count() * 1000)) > 0;
}

void holdAfterHandshake(int fd, const TlsTestServer::Script& script, ConnectionRecord& record)
{
    const std::unique_ptr<SSL, FreeSsl> ssl = acceptTls(fd, script, record);
    if (!ssl) {
        return;
    }
    if (waitForPeerWithoutReading(fd)) {
        record.sawPeerClose();
    }
}

void serve(int fd, const TlsTestServer::Script& script, ConnectionRecord& record)
{
    const std::unique_ptr<SSL, FreeSsl> ssl = acceptTls(fd, script, record);
    if (!ssl) {
        return;
    }
    char buffer[65536];
    std::size_t wanted = std::string::npos; // known once the head is in
    while (record.received.size() < wanted) {
        const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (got <= 0) {
            record.sawPeerClose();
            return;
        }
        record.received.append(buffer, static_cast<std::size_t>(got));
        if (wanted == std::string::npos) {
            if (const std::size_t end = record.received.find("\r\n\r\n");
                end != std::string::npos) {
                wanted = end + 4 + contentLength(record.received.substr(0, end + 2));
            }
        }
    }
    if (!script.reply.empty()) {
        SSL_write(ssl.get(), script.reply.data(), static_cast<int>(script.reply.size()));
    }
    SSL_shutdown(ssl.get());
}

} // namespace

TlsTestServer::TlsTestServer(std::vector<Script> scripts)
    : m_scripts(std::move(scripts)),
      m_core({}, [this](ServedConnection& connection) { return run(connection); })
{
}

std::string TlsTestServer::url(const std::string& path, const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(port()) + path;
}

bool TlsTestServer::run(ServedConnection& connection) const
{
    // OpenSSL writes to the socket itself: to a client that has gone (one that cancelled
    // before the session tickets went out, say) that raises SIGPIPE, which would end the
    // whole test program. The failed write is the answer here, so this connection's thread
    // never takes the signal; one still pending goes with the thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = connection.fd();
    setTimeouts(fd);
    ConnectionRecord& record = connection.record();
    if (connection.index() >= m_scripts.size()) {
        return true;
    }
    const Script& script = m_scripts[connection.index()];
    switch (script.behaviour) {
    case Behaviour::Serve:
        serve(fd, script, record);
        ERR_clear_error();
        break;
    case Behaviour::StallHandshake:
        record.received = takeHello(fd, record);
        if (holdUntilPeerCloses(fd)) {
            record.sawPeerClose();
        }
        break;
    case Behaviour::CloseMidHandshake:
        record.received = takeHello(fd, record);
        break;
    case Behaviour::HoldAfterHandshake:
        holdAfterHandshake(fd, script, record);
        ERR_clear_error();
        break;
    case Behaviour::AnswerInPlainText:
        record.received = takeHello(fd, record);
        ::send(fd, script.reply.data(), script.reply.size(), MSG_NOSIGNAL);
        break;
    }
    return true;
}

} // namespace tovelin::test
