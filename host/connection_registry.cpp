/*
 * Tracks open connections under one mutex, with a per-key count and a map from id to each
 * connection's key, cut and head flag. admit and release keep the counts in step. stopAccepting,
 * waitUntilEmpty and cutAll carry a stop in that order.
 */
#include "host/connection_registry.h"

namespace tovelin {

ConnectionRegistry::ConnectionRegistry(std::size_t perAddress, std::size_t total)
    : m_perAddress(perAddress), m_total(total)
{
}

ConnectionRegistry::Verdict ConnectionRegistry::admit(const std::string& key, Cut cut,
                                                      std::uint64_t& id)
{
    const std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return Verdict::Stopping;
    }
    // The total is checked before the per-key share.
    if (m_connections.size() >= m_total) {
        return Verdict::ServerFull;
    }
    const auto held = m_perKey.find(key);
    if (m_perAddress != 0 && held != m_perKey.end() && held->second >= m_perAddress) {
        return Verdict::AddressFull;
    }
    // operator[] creates the key at 0 when it is missing.
    ++m_perKey[key];
    id = m_nextId++;
    m_connections.emplace(id, Connection{key, std::move(cut), true});
    return Verdict::Admitted;
}

void ConnectionRegistry::release(std::uint64_t id)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) {
        return;
    }
    const auto count = m_perKey.find(it->second.key);
    // A key whose count drops to zero is erased, so m_perKey holds only keys with open
    // connections.
    if (count != m_perKey.end() && --count->second == 0) {
        m_perKey.erase(count);
    }
    m_connections.erase(it);
    // This wakes waitUntilEmpty so it can check the map again.
    m_changed.notify_all();
}

bool ConnectionRegistry::beginRequest(std::uint64_t id)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(id);
    // Once stopping, or for an unknown id, the head is refused.
    if (m_stopping || it == m_connections.end()) {
        return false;
    }
    // With inHead false, stopAccepting no longer cuts this connection; only cutAll does.
    it->second.inHead = false;
    return true;
}

void ConnectionRegistry::stopAccepting()
{
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const auto& entry : m_connections) {
        if (entry.second.inHead) {
            // Each cut runs under the lock, which is why a Cut must not call back into the
            // registry.
            entry.second.cut();
        }
    }
}

bool ConnectionRegistry::waitUntilEmpty(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked under the lock before the wait and after each wake-up.
    return m_changed.wait_until(lock, deadline, [this] { return m_connections.empty(); });
}

void ConnectionRegistry::cutAll()
{
    const std::lock_guard lock(m_mutex);
    for (const auto& entry : m_connections) {
        entry.second.cut();
    }
}

} // namespace tovelin
