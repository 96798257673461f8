#include "host/transfer_rate.h"

namespace tovelin {

TransferRate::TransferRate(std::chrono::milliseconds window, std::uint64_t minBytes)
    : m_window(window), m_minBytes(minBytes)
{
}

void TransferRate::start(Clock::time_point now, std::uint64_t total)
{
    m_samples.clear();
    m_samples.push_back({now, total});
}

bool TransferRate::holds(Clock::time_point now, std::uint64_t total)
{
    if (m_samples.empty()) {
        start(now, total);
        return true;
    }
    m_samples.push_back({now, total});
    const Clock::time_point windowStart = now - m_window;
    // Samples older than the newest one before the window's start are no longer needed, so
    // the queue holds at most one window of samples.
    while (m_samples.size() > 1 && m_samples[1].at <= windowStart) {
        m_samples.pop_front();
    }
    const Sample& base = m_samples.front();
    if (base.at > windowStart) {
        return true;
    }
    return total - base.total >= m_minBytes;
}

} // namespace tovelin
