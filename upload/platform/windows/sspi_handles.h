#pragma once

// Owners of the security package's handles and of the buffers it allocates.
#include "upload/platform/windows/security_headers.h"

#include <utility>

namespace tovelin {

// A handle pair of the security package (credentials or a security context), released
// by `Release` once it was made.
template <SECURITY_STATUS(SEC_ENTRY* Release)(PSecHandle)> class SspiHandle
{
public:
    SspiHandle() = default;
    ~SspiHandle() { reset(); }
    SspiHandle(const SspiHandle&) = delete;
    SspiHandle& operator=(const SspiHandle&) = delete;
    SspiHandle(SspiHandle&&) = delete;
    SspiHandle& operator=(SspiHandle&&) = delete;

    // Where the call that makes the handle writes it; marks it made.
    SecHandle* fill()
    {
        reset();
        m_made = true;
        return &m_handle;
    }
    SecHandle* get() { return m_made ? &m_handle : nullptr; }
    bool made() const { return m_made; }
    // A call that failed to make the handle leaves nothing to release.
    void forget() { m_made = false; }
    void reset()
    {
        if (std::exchange(m_made, false)) {
            Release(&m_handle);
        }
    }

private:
    SecHandle m_handle{};
    bool m_made = false;
};

using CredentialsHandle = SspiHandle<::FreeCredentialsHandle>;
using SecurityContext = SspiHandle<::DeleteSecurityContext>;

// A buffer the package allocated for us (ISC_REQ_ALLOCATE_MEMORY), freed when it goes.
class ContextBuffer
{
public:
    explicit ContextBuffer(SecBuffer& buffer) : m_buffer(buffer) {}
    ~ContextBuffer()
    {
        if (m_buffer.pvBuffer != nullptr) {
            ::FreeContextBuffer(m_buffer.pvBuffer);
            m_buffer.pvBuffer = nullptr;
        }
    }
    ContextBuffer(const ContextBuffer&) = delete;
    ContextBuffer& operator=(const ContextBuffer&) = delete;
    ContextBuffer(ContextBuffer&&) = delete;
    ContextBuffer& operator=(ContextBuffer&&) = delete;

private:
    SecBuffer& m_buffer;
};

} // namespace tovelin
