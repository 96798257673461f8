#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovelin {

class UploadStore;

// Removes the store's expired uploads now and then on a thread of its own, from its
// construction until it goes.
class ExpirySweeper
{
public:
    ExpirySweeper(UploadStore& store, std::chrono::seconds interval);
    ~ExpirySweeper();
    ExpirySweeper(const ExpirySweeper&) = delete;
    ExpirySweeper& operator=(const ExpirySweeper&) = delete;

private:
    void run();

    UploadStore& m_store;
    std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tovelin
