#include "host/host_server.h"

#include "host/connection_stream.h"
#include "host/connection_threads.h"
#include "host/host_routes.h"
#include "upload/failure.h"
#include "upload/file_handle.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>

namespace tovelin {

// One listening address: an httplib server, plain or TLS, whose connections run through
// ConnectionStream under the registry's eye.
class HostServer::Listener
{
public:
    virtual ~Listener() = default;
    virtual httplib::Server& http() = 0;
    // Accepts until stopped.
    virtual void run() = 0;
    virtual bool valid() const = 0;
};

namespace {

constexpr auto kStartWait = std::chrono::seconds(10);

bool missingFamily(int error)
{
    return error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

std::string peerAddress(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        const void* where = address.ss_family == AF_INET6
                                ? static_cast<const void*>(
                                      &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
                                : &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        ::inet_ntop(address.ss_family, where, text, sizeof text);
    }
    return text;
}

// The registry's hold on one connection, let go before the socket closes.
class Admission
{
public:
    Admission(ConnectionRegistry& registry, int fd) : m_registry(registry), m_fd(fd) {}
    ~Admission() { m_registry.release(m_fd); }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

private:
    ConnectionRegistry& m_registry;
    int m_fd;
};

template <class Base> class GuardedListener final : public HostServer::Listener, public Base
{
public:
    template <class... Args>
    GuardedListener(ConnectionRegistry& registry, const ConnectionRules& rules, Args&&... args)
        : Base(std::forward<Args>(args)...), m_registry(registry), m_rules(rules)
    {
    }
    // The library closes its socket only once it has run; one bound but never run is ours.
    ~GuardedListener() override
    {
        if (!m_ran) {
            const auto sock = this->svr_sock_.exchange(INVALID_SOCKET);
            if (sock != INVALID_SOCKET) {
                ::close(sock);
            }
        }
    }
    GuardedListener(const GuardedListener&) = delete;
    GuardedListener& operator=(const GuardedListener&) = delete;

    httplib::Server& http() override { return *this; }
    void run() override
    {
        m_ran = true;
        // The library listens with a backlog of 5: a burst of connections, an attacker's
        // or a crowd's, would have the next client's SYN dropped and retried a second or
        // more later.
        ::listen(this->svr_sock_, SOMAXCONN);
        this->listen_after_bind();
    }
    bool valid() const override { return this->is_valid(); }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        const FileHandle socket(sock);
        if (!m_registry.admit(sock, peerAddress(sock))) {
            return false;
        }
        const Admission admission(m_registry, sock);
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        ConnectionStream::SslPointer ssl;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
            ssl.reset(SSL_new(this->ssl_context()));
            if (!ssl) {
                return false;
            }
        }
        ConnectionStream stream(sock, std::move(ssl), m_rules);
        if (!stream.handshake()) {
            return false;
        }
        bool closed = false;
        // One request per connection: after a refused upload the unread body must not be
        // taken for the next request.
        const bool served = this->process_request(stream, true, closed, [&](httplib::Request& req) {
            stream.headDone();
            m_registry.beginRequest(sock);
            prepareHostRequest(req);
        });
        stream.finish();
        return served;
    }

    ConnectionRegistry& m_registry;
    ConnectionRules m_rules;
    bool m_ran = false;
};

} // namespace

HostServer::HostServer(UploadStore& store, ServerSettings settings)
    : m_store(store), m_settings(std::move(settings)),
      m_registry(m_settings.maxPerAddress, m_settings.maxConnections)
{
}

HostServer::~HostServer()
{
    stop();
}

void HostServer::bind(const std::vector<std::string>& addresses, std::uint16_t port)
{
    const bool tls = !m_settings.tlsCertificate.empty();
    m_port = port;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::unique_ptr<Listener> listener;
        if (tls) {
            listener = std::make_unique<GuardedListener<httplib::SSLServer>>(
                m_registry, m_settings.rules, m_settings.tlsCertificate.c_str(),
                m_settings.tlsKey.c_str());
            if (!listener->valid()) {
                throw Failure("cannot use the TLS certificate " +
                              m_settings.tlsCertificate.string() + " with the key " +
                              m_settings.tlsKey.string());
            }
            SSL_CTX_set_min_proto_version(
                static_cast<httplib::SSLServer&>(listener->http()).ssl_context(), TLS1_2_VERSION);
        } else {
            listener =
                std::make_unique<GuardedListener<httplib::Server>>(m_registry, m_settings.rules);
        }
        httplib::Server& http = listener->http();
        installHostRoutes(http, m_store);
        http.new_task_queue = [] {
            return new ConnectionThreads();
        };
        // The library's default adds SO_REUSEPORT, which would let a second host share the
        // port and silently take half of the uploads.
        http.set_socket_options([](int sock) {
            const int on = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        errno = 0;
        bool bound = false;
        if (m_port == 0) {
            const int chosen = http.bind_to_any_port(addresses[i]);
            bound = chosen > 0;
            if (bound) {
                m_port = static_cast<std::uint16_t>(chosen);
            }
        } else {
            bound = http.bind_to_port(addresses[i], m_port);
        }
        const int error = errno;
        if (bound) {
            m_addresses.push_back(addresses[i]);
            m_listeners.push_back(std::move(listener));
            continue;
        }
        const std::string where = addresses[i] + " port " + std::to_string(m_port);
        if (i > 0 && !m_listeners.empty() && missingFamily(error)) {
            std::fprintf(stderr, "tovelin-host: skipping %s: %s\n", where.c_str(),
                         std::generic_category().message(error).c_str());
            continue;
        }
        throw Failure("cannot listen on " + where +
                      (error != 0 ? ": " + std::generic_category().message(error) : ""));
    }
    if (m_listeners.empty()) {
        throw Failure("no address to listen on");
    }
}

void HostServer::start()
{
    for (const auto& listener : m_listeners) {
        m_threads.emplace_back([server = listener.get()] { server->run(); });
    }
    // stop() only reaches a server that already runs its accept loop.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        const httplib::Server& http = m_listeners[i]->http();
        while (!http.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!http.is_running()) {
            stop();
            throw Failure("the server on " + m_addresses[i] + " did not start");
        }
    }
}

void HostServer::stop(std::chrono::milliseconds grace)
{
    if (m_threads.empty()) {
        return;
    }
    for (const auto& listener : m_listeners) {
        listener->http().stop();
    }
    m_registry.stopAccepting();
    if (!m_registry.waitUntilEmpty(std::chrono::steady_clock::now() + grace)) {
        m_registry.cutAll();
    }
    for (auto& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    m_threads.clear();
}

std::vector<std::string> HostServer::urls() const
{
    const std::string scheme = m_settings.tlsCertificate.empty() ? "http://" : "https://";
    std::vector<std::string> urls;
    for (const std::string& address : m_addresses) {
        const bool v6 = address.find(':') != std::string::npos;
        std::string url = scheme;
        url += v6 ? "[" + address + "]" : address;
        url += ":" + std::to_string(m_port) + "/";
        urls.push_back(std::move(url));
    }
    return urls;
}

} // namespace tovelin
