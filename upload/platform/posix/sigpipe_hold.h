#pragma once

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace tovelin {

// Keeps SIGPIPE from this thread while something writes to a socket without asking the
// system not to raise it (sendfile, OpenSSL's own socket writes): a peer that went away is
// then a failed write, not the end of the program. One raised meanwhile is taken before
// the thread's mask comes back. Does nothing when not `needed`.
class SigpipeHold
{
public:
    explicit SigpipeHold(bool needed) : m_needed(needed)
    {
        if (!m_needed) {
            return;
        }
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~SigpipeHold()
    {
        if (!m_needed) {
            return;
        }
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    bool m_needed;
    bool m_wasPending = false;
    sigset_t m_pipe{};
    sigset_t m_before{};
};

} // namespace tovelin
