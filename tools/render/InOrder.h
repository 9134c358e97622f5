#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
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
    using Result = std::invoke_result_t<Work&, size_t>;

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

    struct Slot
    {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    std::vector<Slot> slots (count);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next { 0 };

    const auto worker = [&]
    {
        for (auto i = next++; i < count; i = next++)
        {
            Slot slot;

            try
            {
                if (! stop)
                    slot.result.emplace (work (i));
            }
            catch (...)
            {
                slot.error = std::current_exception();
                stop = true;
            }

            slot.done = true;
            const std::scoped_lock done (lock);
            slots[i] = std::move (slot);
            finished.notify_all();
        }
    };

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
        threads.threads.emplace_back (worker);

    for (size_t i = 0; i < count; ++i)
    {
        Slot slot;

        {
            std::unique_lock wait (lock);
            finished.wait (wait, [&] { return slots[i].done; });
            slot = std::move (slots[i]);
        }

        if (slot.error != nullptr)
            std::rethrow_exception (slot.error);

        if (slot.result.has_value())
            deliver (i, std::move (*slot.result));
    }
}

} // namespace velmora::render
