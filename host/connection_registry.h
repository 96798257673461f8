#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tovelin {

// Every open connection of a server: how many each client address holds, which are still
// waiting for their request head, and a way to cut them when the server stops.
class ConnectionRegistry
{
public:
    // `perAddress` connections at most from one client address; 0 for no limit (behind a
    // proxy, every connection comes from the proxy's address).
    ConnectionRegistry(std::size_t perAddress, std::size_t total);

    // False when the address already holds its share, the server is full, or it stops.
    bool admit(int fd, const std::string& address);
    void release(int fd);
    // The connection's head has arrived; false when the server has begun to stop, and the
    // connection has been cut.
    bool beginRequest(int fd);

    // Refuses new connections and cuts those still waiting for their head.
    void stopAccepting();
    // Waits until every connection is gone or the deadline passes; true when all went.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);
    // Cuts every connection still open.
    void cutAll();

private:
    struct Connection
    {
        std::string address;
        bool inHead = true;
    };

    std::size_t m_perAddress;
    std::size_t m_total;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Connection> m_connections;
    std::map<std::string, std::size_t> m_perAddressCount;
    bool m_stopping = false;
};

} // namespace tovelin
