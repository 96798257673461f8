#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tovelin {

// Every open connection of a server: how many each client address key holds, which are
// still waiting for their request head, and a way to cut them when the server stops.
// Safe to use from any thread.
class ConnectionRegistry
{
public:
    // Ends a connection from any thread; it must not call back into the registry.
    using Cut = std::function<void()>;

    enum class Verdict
    {
        Admitted,
        AddressFull, // the address key already holds its share
        ServerFull,  // the server holds as many connections as it takes
        Stopping,
    };

    // `perAddress` connections at most under one address key; 0 for no limit (behind a
    // proxy, every connection comes from the proxy's address).
    ConnectionRegistry(std::size_t perAddress, std::size_t total);

    // On Admitted, `id` names the connection until release().
    Verdict admit(const std::string& key, Cut cut, std::uint64_t& id);
    void release(std::uint64_t id);
    // The connection's head has arrived; false when the server has begun to stop.
    bool beginRequest(std::uint64_t id);

    // Refuses new connections and cuts those still waiting for their head.
    void stopAccepting();
    // Waits until every connection is gone or the deadline passes; true when all went.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);
    // Cuts every connection still open.
    void cutAll();

private:
    struct Connection
    {
        std::string key;
        Cut cut;
        bool inHead = true;
    };

    std::size_t m_perAddress;
    std::size_t m_total;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, Connection> m_connections;
    std::map<std::string, std::size_t> m_perKey;
    std::uint64_t m_nextId = 0;
    bool m_stopping = false;
};

} // namespace tovelin
