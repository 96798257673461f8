#pragma once

#include <cstdint>
#include <utility>

namespace tovelin {

// Owns one Windows Sockets socket and closes it. The value is a SOCKET, kept as its
// integer so this header needs no Windows header.
class WinsockHandle
{
public:
    static constexpr std::uintptr_t kInvalid = ~std::uintptr_t{0};

    WinsockHandle() = default;
    explicit WinsockHandle(std::uintptr_t socket) : m_socket(socket) {}
    ~WinsockHandle() { reset(); }
    WinsockHandle(WinsockHandle&& other) noexcept
        : m_socket(std::exchange(other.m_socket, kInvalid))
    {
    }
    WinsockHandle& operator=(WinsockHandle&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.m_socket, kInvalid));
        }
        return *this;
    }
    WinsockHandle(const WinsockHandle&) = delete;
    WinsockHandle& operator=(const WinsockHandle&) = delete;

    std::uintptr_t get() const { return m_socket; }
    bool valid() const { return m_socket != kInvalid; }
    void reset(std::uintptr_t socket = kInvalid);

private:
    std::uintptr_t m_socket = kInvalid;
};

} // namespace tovelin
