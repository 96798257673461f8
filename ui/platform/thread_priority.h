#pragma once

namespace tovelin {

// Lets the calling thread yield the processor to the window when both want it; a transfer
// mostly waits on the network and loses nothing worth measuring.
// posix_thread_priority.cpp and windows_thread_priority.cpp answer for their systems.
void lowerCurrentThreadPriority();

} // namespace tovelin
