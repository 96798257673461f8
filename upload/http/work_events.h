#pragma once

#include <cstdint>

namespace tovelin {

// Which way the bytes of a transfer go: the reply read, or the body written.
enum class WorkMode
{
    Read,
    Write
};

// Transfer notifications of one post, raised synchronously on the posting thread.
// onWorkBegin carries the expected byte count (0 when unknown), onWork the cumulative one.
class WorkObserver
{
public:
    virtual ~WorkObserver() = default;
    virtual void onWorkBegin(WorkMode mode, std::int64_t countMax) = 0;
    virtual void onWork(WorkMode mode, std::int64_t count) = 0;
};

} // namespace tovelin
