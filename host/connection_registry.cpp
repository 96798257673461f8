#include "host/connection_registry.h"

#include <sys/socket.h>

namespace tovelin {

ConnectionRegistry::ConnectionRegistry(std::size_t perAddress, std::size_t total)
    : m_perAddress(perAddress), m_total(total)
{
}

bool ConnectionRegistry::admit(int fd, const std::string& address)
{
    const std::lock_guard lock(m_mutex);
    std::size_t& count = m_perAddressCount[address];
    if (m_stopping || m_connections.size() >= m_total ||
        (m_perAddress != 0 && count >= m_perAddress)) {
        if (count == 0) {
            m_perAddressCount.erase(address);
        }
        return false;
    }
    ++count;
    m_connections[fd] = Connection{address, true};
    return true;
}

void ConnectionRegistry::release(int fd)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(fd);
    if (it == m_connections.end()) {
        return;
    }
    const auto count = m_perAddressCount.find(it->second.address);
    if (count != m_perAddressCount.end() && --count->second == 0) {
        m_perAddressCount.erase(count);
    }
    m_connections.erase(it);
    m_changed.notify_all();
}

bool ConnectionRegistry::beginRequest(int fd)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(fd);
    if (m_stopping || it == m_connections.end()) {
        ::shutdown(fd, SHUT_RDWR);
        return false;
    }
    it->second.inHead = false;
    return true;
}

void ConnectionRegistry::stopAccepting()
{
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const auto& [fd, connection] : m_connections) {
        if (connection.inHead) {
            // Wakes the thread waiting on it; its reads fail and it closes.
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

bool ConnectionRegistry::waitUntilEmpty(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_connections.empty(); });
}

void ConnectionRegistry::cutAll()
{
    const std::lock_guard lock(m_mutex);
    for (const auto& entry : m_connections) {
        ::shutdown(entry.first, SHUT_RDWR);
    }
}

} // namespace tovelin
