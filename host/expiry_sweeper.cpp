#include "host/expiry_sweeper.h"

#include "host/upload_store.h"

#include <cstdio>

namespace tovelin {

ExpirySweeper::ExpirySweeper(const UploadStore& store, std::chrono::seconds interval)
    : m_store(store), m_interval(interval), m_thread([this] { run(); })
{
}

ExpirySweeper::~ExpirySweeper()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ExpirySweeper::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        const std::size_t removed = m_store.removeExpired();
        if (removed > 0) {
            std::fprintf(stderr, "tovelin-host: removed %zu expired uploads\n", removed);
        }
        lock.lock();
        m_wake.wait_for(lock, m_interval, [this] { return m_stopping; });
    }
}

} // namespace tovelin
