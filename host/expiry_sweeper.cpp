/*
 * Calls the store's removeExpired on a background thread, once at once and then every interval,
 * logging removals and failures to stderr. The destructor sets m_stopping under the mutex, wakes
 * the thread and joins it.
 */
#include "host/expiry_sweeper.h"

#include "host/store/upload_store.h"

#include <cstdio>
#include <exception>

namespace tovelin {

// m_thread is declared last, so it starts only after the store, interval, mutex and flag are set
// up.
ExpirySweeper::ExpirySweeper(UploadStore& store, std::chrono::seconds interval)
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
        try {
            const std::size_t removed = m_store.removeExpired();
            if (removed > 0) {
                std::fprintf(stderr, "tovelin-host: removed %zu expired uploads\n", removed);
            }
        } catch (const std::exception& e) {
            // The next round tries again: a store across the network may be back by then.
            std::fprintf(stderr, "tovelin-host: removing expired uploads failed: %s\n", e.what());
        }
        lock.lock();
        // The predicate sees a stop requested during a sweep at once, instead of after another
        // full interval.
        m_wake.wait_for(lock, m_interval, [this] { return m_stopping; });
    }
}

} // namespace tovelin
