/*
 * Sets the calling thread one level below normal scheduling priority.
 */
#include "ui/platform/thread_priority.h"

#include <windows.h>

namespace tovelin {

void lowerCurrentThreadPriority()
{
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace tovelin
