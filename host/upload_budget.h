#pragma once

#include "host/host_reply.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tovelin {

class UploadStore;

// The operator's budgets for uploads, checked on the declared length before any body byte
// is read: room in the store (507 past it), and bytes per address key an hour (429 with
// Retry-After past it). Safe to use from any thread.
class UploadBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // Zero for either: no such limit.
    UploadBudget(const UploadStore& store, std::uint64_t maxStore, std::uint64_t perHour);

    // Room for one upload of `length` bytes, held until the object goes.
    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(UploadBudget* budget, std::uint64_t length) : m_budget(budget), m_length(length) {}
        ~Ticket();
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        UploadBudget* m_budget = nullptr;
        std::uint64_t m_length = 0;
    };

    // The refusal for an upload of `length` bytes from `key`, or nothing, and then `ticket`
    // holds its room in the store and the hour's budget is charged with it.
    std::optional<HostReply> admit(const std::string& key, std::uint64_t length,
                                   Clock::time_point now, Ticket& ticket);

private:
    struct Charge
    {
        Clock::time_point at;
        std::uint64_t bytes;
    };

    void release(std::uint64_t length);
    std::optional<HostReply> checkHour(const std::string& key, std::uint64_t length,
                                       Clock::time_point now);

    const UploadStore& m_store;
    std::uint64_t m_maxStore;
    std::uint64_t m_perHour;
    std::mutex m_mutex;
    // Uploads of this process still arriving, not yet in the store's count.
    std::uint64_t m_reserved = 0;
    std::map<std::string, std::deque<Charge>> m_charges;
};

} // namespace tovelin
