/*
 * Sets the calling thread alone to niceness 5; on Linux, PRIO_PROCESS with a thread id reaches
 * just that thread.
 */
#include "ui/platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tovelin {
namespace {

constexpr int kWorkerNiceness = 5;

} // namespace

void lowerCurrentThreadPriority()
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNiceness);
}

} // namespace tovelin
