/*
 * Clamps the limits: waits below zero become zero and both block sizes become at least one byte,
 * while the line, header and body caps pass unchanged.
 */
#include "upload/http/exchange_limits.h"

#include <algorithm>

namespace tovelin {

ExchangeLimits ExchangeLimits::validated() const
{
    ExchangeLimits out = *this;
    out.connectTimeout = std::max(connectTimeout, std::chrono::milliseconds::zero());
    out.errorBodyWait = std::max(errorBodyWait, std::chrono::milliseconds::zero());
    out.sendBlock = std::max<std::size_t>(sendBlock, 1);
    out.receiveBlock = std::max<std::size_t>(receiveBlock, 1);
    return out;
}

} // namespace tovelin
