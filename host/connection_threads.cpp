#include "host/connection_threads.h"

#include <memory>
#include <pthread.h>

namespace tovelin {
namespace {

// The library matches a Range header of up to 8 KB against a regular expression whose
// matcher recurses per character: it needs the usual 8 MB, of which only the pages touched
// count against memory, and those are given back when the thread ends.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;

struct Task
{
    ConnectionThreads* owner;
    std::function<void()> work;
};

} // namespace

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void* ConnectionThreads::run(void* raw)
{
    const std::unique_ptr<Task> task(static_cast<Task*>(raw));
    task->work();
    task->owner->ended();
    return nullptr;
}

void ConnectionThreads::ended()
{
    const std::lock_guard lock(m_mutex);
    if (--m_running == 0) {
        m_idle.notify_all();
    }
}

void ConnectionThreads::enqueue(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_running;
    }
    auto owned = std::make_unique<Task>(Task{this, std::move(task)});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int error = pthread_create(&thread, &attributes, &ConnectionThreads::run, owned.get());
    pthread_attr_destroy(&attributes);
    if (error == 0) {
        static_cast<void>(owned.release());
        return;
    }
    // Out of threads: the connection is handled here, which only slows accepting down.
    run(owned.release());
}

void ConnectionThreads::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

} // namespace tovelin
