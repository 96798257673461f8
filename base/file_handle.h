/*
 * Move-only owner of one descriptor: a move leaves the source at -1, and reset or destruction
 * closes what is held.
 */
#pragma once

#include <utility>

namespace tovelin {

// Owns one POSIX file descriptor and closes it.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            // Takes the other's descriptor and closes its own; a self-move is skipped so nothing
            // gets closed by mistake.
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

} // namespace tovelin
