#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace tovelin {

// The minimum-rate rule over a sliding window: fed the running total of bytes a connection
// has moved, sampled now and then, it tells whether the bytes of the last window reach the
// minimum. Until one whole window has passed since the start, the rule holds.
class TransferRate
{
public:
    using Clock = std::chrono::steady_clock;

    TransferRate(std::chrono::milliseconds window, std::uint64_t minBytes);

    // The transfer begins with `total` bytes already moved.
    void start(Clock::time_point now, std::uint64_t total);
    // Records the sample; false when fewer than the minimum moved over the last window.
    bool holds(Clock::time_point now, std::uint64_t total);

private:
    struct Sample
    {
        Clock::time_point at;
        std::uint64_t total;
    };

    std::chrono::milliseconds m_window;
    std::uint64_t m_minBytes;
    // Oldest first; the front is the newest sample at least one window old, once there is one.
    std::deque<Sample> m_samples;
};

} // namespace tovelin
