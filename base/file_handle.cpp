/*
 * Closes any descriptor already held before it keeps the new one; -1 leaves the handle empty.
 */
#include "base/file_handle.h"

#include <unistd.h>

namespace tovelin {

void FileHandle::reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

} // namespace tovelin
