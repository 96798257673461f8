#include "host/upload_budget.h"

#include "host/store/upload_store.h"

#include <algorithm>
#include <utility>

namespace tovelin {
namespace {

constexpr auto kHour = std::chrono::hours(1);
// Past this many address keys, keys without a charge in the last hour are dropped at once.
constexpr std::size_t kKeysBeforePrune = 4096;

} // namespace

UploadBudget::Ticket::~Ticket()
{
    if (m_budget != nullptr) {
        m_budget->release(m_length);
    }
}

UploadBudget::Ticket::Ticket(Ticket&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_length(other.m_length)
{
}

UploadBudget::Ticket& UploadBudget::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        if (m_budget != nullptr) {
            m_budget->release(m_length);
        }
        m_budget = std::exchange(other.m_budget, nullptr);
        m_length = other.m_length;
    }
    return *this;
}

UploadBudget::UploadBudget(const UploadStore& store, std::uint64_t maxStore, std::uint64_t perHour)
    : m_store(store), m_maxStore(maxStore), m_perHour(perHour)
{
}

std::optional<HostReply> UploadBudget::admit(const std::string& key, std::uint64_t length,
                                             Clock::time_point now, Ticket& ticket)
{
    if (m_maxStore == 0 && m_perHour == 0) {
        return std::nullopt;
    }
    // Outside the lock: a folder of many uploads takes a while to count.
    const std::uint64_t stored = m_maxStore != 0 ? m_store.storedBytes() : 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_maxStore != 0 && stored + m_reserved + length > m_maxStore) {
            return textReply(507, "The host has no room for this upload");
        }
        if (std::optional<HostReply> refusal = checkHour(key, length, now)) {
            return refusal;
        }
        m_reserved += length;
    }
    // Outside the lock: a ticket the caller still held gives its room back.
    ticket = Ticket(this, length);
    return std::nullopt;
}

std::optional<HostReply> UploadBudget::checkHour(const std::string& key, std::uint64_t length,
                                                 Clock::time_point now)
{
    if (m_perHour == 0) {
        return std::nullopt;
    }
    if (m_charges.size() > kKeysBeforePrune) {
        std::erase_if(m_charges, [now](const auto& entry) {
            return entry.second.empty() || now - entry.second.back().at >= kHour;
        });
    }
    std::deque<Charge>& charges = m_charges[key];
    while (!charges.empty() && now - charges.front().at >= kHour) {
        charges.pop_front();
    }
    std::uint64_t used = 0;
    for (const Charge& charge : charges) {
        used += charge.bytes;
    }
    if (used + length <= m_perHour) {
        charges.push_back({now, length});
        return std::nullopt;
    }
    // When enough of the hour's charges will have aged out for this upload to fit; an upload
    // larger than the whole budget waits the whole hour and is refused again.
    auto retryAt = now + kHour;
    std::uint64_t left = used;
    for (const Charge& charge : charges) {
        left -= charge.bytes;
        if (left + length <= m_perHour) {
            retryAt = charge.at + kHour;
            break;
        }
    }
    if (charges.empty()) {
        m_charges.erase(key);
    }
    const auto seconds =
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(retryAt - now).count());
    HostReply reply = textReply(429, "This address has uploaded its share for the hour");
    reply.fields.emplace_back("Retry-After", std::to_string(seconds));
    return reply;
}

void UploadBudget::release(std::uint64_t length)
{
    const std::lock_guard lock(m_mutex);
    m_reserved -= length;
}

} // namespace tovelin
