#pragma once

#include "host/connection_rules.h"
#include "host/http_limits.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tovelin {

class UploadStore;

// How the server meets its clients.
struct ServerSettings
{
    // Connections one client address (an IPv6 /64) may hold at once; 0 for no limit.
    std::size_t maxPerAddress = 64;
    // Connections of all clients together.
    std::size_t maxConnections = 16'384;
    // Bytes all stored uploads may take (507 past it); 0 for no limit.
    std::uint64_t maxStore = 0;
    // Bytes one address (an IPv6 /64) may upload in any hour (429 past it); 0 for no limit.
    std::uint64_t maxUploadPerHour = 0;
    // Threads that serve the connections; 0 for one per processor core.
    std::size_t threads = 0;
    // Threads that make the store's calls, which may block, away from the connections'.
    std::size_t storeThreads = 8;
    // Both set: HTTPS with this certificate chain and key (PEM files); both empty: HTTP.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    ConnectionRules rules;
    HttpLimits limits;
};

// The host's listening side: every address on the same port, every connection served by
// events on a small fixed set of threads, all serving one store.
class HostServer
{
public:
    explicit HostServer(UploadStore& store, ServerSettings settings = {});
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds every numeric address on the port; port 0 takes a free one, the same for all.
    // An address after the first that the system lacks (an IPv6 loopback on a host without
    // IPv6) is skipped with a warning; any other failure, and a TLS certificate or key that
    // cannot be used, throws Failure.
    void bind(const std::vector<std::string>& addresses, std::uint16_t port);
    // Starts accepting; returns once every address listens.
    void start();
    // Stops accepting at once and cuts connections still waiting for their request; the
    // requests under way get `grace` to finish, then they are cut too. Joins the threads.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    std::uint16_t port() const;
    // "http://127.0.0.1:8080/", "https://[::1]:8443/", one per bound address.
    std::vector<std::string> urls() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tovelin
