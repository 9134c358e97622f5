#pragma once

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::render
{

/** Runs work (i) for every i below count on up to numThreads threads and
    hands each result to deliver (i, result) on the calling thread, in the
    order of i, as soon as it and every one before it are done: a batch that
    reports in input order while its files render side by side.

    The threads are joined on every path. If work or deliver throws, stop is
    set (work should give up soon once it sees it), no further item starts,
    and the exception reaches the caller after the last thread has finished.
    With one thread, everything runs on the calling thread. */
template <typename Work, typename Deliver>
void inOrder (size_t count, size_t numThreads, std::atomic<bool>& stop, Work&& work, Deliver&& deliver)
{
    using Result = std::optional<std::invoke_result_t<Work&, size_t>>;

    if (numThreads <= 1 || count <= 1)
    {
        try
        {
            for (size_t i = 0; i < count && ! stop; ++i)
                deliver (i, work (i));
        }
        catch (...)
        {
            stop = true;
            throw;
        }

        return;
    }

    std::vector<std::promise<Result>> results (count);
    std::vector<std::future<Result>> delivered;
    std::atomic<size_t> next { 0 };   // before the threads, which use it until they are joined

    for (auto& result : results)
        delivered.push_back (result.get_future());

    struct Threads
    {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;

        ~Threads()
        {
            // Unwinding: let the workers see it, then wait for them.
            if (std::uncaught_exceptions() > 0)
                stop = true;

            for (auto& t : threads)
                t.join();
        }
    } threads { stop, {} };

    for (size_t t = 0; t < std::min (numThreads, count); ++t)
        threads.threads.emplace_back ([&]
        {
            for (auto i = next++; i < count; i = next++)
            {
                try
                {
                    results[i].set_value (stop ? Result() : Result (work (i)));
                }
                catch (...)
                {
                    stop = true;
                    results[i].set_exception (std::current_exception());
                }
            }
        });

    for (size_t i = 0; i < count; ++i)
        if (auto result = delivered[i].get())
            deliver (i, std::move (*result));
}

} // namespace velmora::render
