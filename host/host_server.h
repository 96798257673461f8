#pragma once

#include "host/connection_registry.h"
#include "host/connection_rules.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tovelin {

class UploadStore;

// How the server meets its clients.
struct ServerSettings
{
    // Connections one client address may hold at once; 0 for no limit.
    std::size_t maxPerAddress = 64;
    // Connections of all clients together.
    std::size_t maxConnections = 4096;
    // Both set: HTTPS with this certificate chain and key (PEM files); both empty: HTTP.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    ConnectionRules rules;
};

// The host's listening side: one httplib server per address, all on the same port, each
// accepting on its own thread, every connection on a thread of its own, all serving one
// store.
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
    // Starts accepting; returns once every server listens.
    void start();
    // Stops accepting at once and cuts connections still waiting for their request; the
    // requests under way get `grace` to finish, then they are cut too. Joins the threads.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:8080/", "https://[::1]:8443/", one per bound address.
    std::vector<std::string> urls() const;

    class Listener;

private:
    UploadStore& m_store;
    ServerSettings m_settings;
    ConnectionRegistry m_registry;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::vector<std::string> m_addresses;
    std::vector<std::thread> m_threads;
    std::uint16_t m_port = 0;
};

} // namespace tovelin
