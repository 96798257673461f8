#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <mutex>

namespace tovelin {

// The HTTP library's task queue with one thread per connection, made on demand,
// instead of a fixed pool: a pool of N threads is held by N idle clients, while
// threads that mostly wait cost little. The number of connections is bounded elsewhere.
class ConnectionThreads final : public httplib::TaskQueue
{
public:
    ConnectionThreads() = default;
    ~ConnectionThreads() override;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void enqueue(std::function<void()> task) override;
    // Waits until every task has ended.
    void shutdown() override;

private:
    static void* run(void* self);
    void ended();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
};

} // namespace tovelin
