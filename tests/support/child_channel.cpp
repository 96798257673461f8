/*
 * Carries whole lines between a test and a child over a connected pair of Unix stream sockets.
 * sendLine appends the newline and loops until every byte is written. receiveLine keeps bytes read
 * past a newline in m_pending, so a later call returns them without reading the socket again.
 */
#include "tests/support/child_channel.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace tovelin::test {

ChildChannel::ChildChannel()
{
    std::array<int, 2> ends{-1, -1};
    // If socketpair fails, neither handle is set and valid() reports false.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) == 0) {
        m_ours = FileHandle(ends[0]);
        m_theirs = FileHandle(ends[1]);
    }
}

bool ChildChannel::sendLine(std::string_view line)
{
    std::string bytes(line);
    bytes += '\n';
    std::string_view left = bytes;
    while (!left.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE. A result of 0, or any error other than EINTR, ends the send with false.
        const ssize_t sent = ::send(m_ours.get(), left.data(), left.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> ChildChannel::receiveLine(std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    // A line already waiting in m_pending is returned without polling at all.
    std::size_t end = m_pending.find('\n');
    while (end == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{m_ours.get(), POLLIN, 0};
        // The remaining time is worked out again on each round, so several partial reads together
        // still end at the one deadline.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        std::array<char, 4096> buffer{};
        const ssize_t got = ::recv(m_ours.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            return std::nullopt;
        }
        m_pending.append(buffer.data(), static_cast<std::size_t>(got));
        end = m_pending.find('\n');
    }
    std::string line = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    return line;
}

} // namespace tovelin::test
