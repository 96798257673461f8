#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace tovelin {

// A few threads of their own for calls that may block (the store's, which may wait on a
// disk or the network), so that no such call holds up the threads that serve connections.
// A coroutine awaits the call's result and resumes on its own executor.
class BlockingCalls
{
public:
    explicit BlockingCalls(std::size_t threads) : m_pool(threads) {}

    // `function` runs on one of the threads; it must not throw: the result carries the
    // outcome.
    template <class Function>
    boost::asio::awaitable<std::invoke_result_t<Function&>> run(Function function)
    {
        using Result = std::invoke_result_t<Function&>;
        static_assert(std::is_nothrow_invocable_v<Function&>,
                      "a blocking call reports its failure in its result");
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
            [this](auto handler, Function work) {
                auto guard = boost::asio::make_work_guard(handler);
                boost::asio::post(m_pool, [handler = std::move(handler), work = std::move(work),
                                           guard = std::move(guard)]() mutable {
                    Result result = work();
                    const auto executor = guard.get_executor();
                    boost::asio::post(executor, [handler = std::move(handler),
                                                 result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            boost::asio::use_awaitable, std::move(function));
    }

    // Waits for the calls under way; none may start after.
    void join() { m_pool.join(); }

private:
    boost::asio::thread_pool m_pool;
};

} // namespace tovelin
