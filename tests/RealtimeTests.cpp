/*
 * Replaces the global allocation operators and wraps the blocking pthread calls with counting
 * versions, then runs processBlock inside a probe and expects both counts to stay at zero. The
 * hooks serve the whole binary but add to the counters only while the calling thread's flag is
 * set, so setup code and other threads leave the counts alone. A probe clears the counters and
 * raises the flag, and its end lowers the flag. The first test shows that the hooks do fire,
 * without which the zeros of the second would prove nothing.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

/*  Proves that the audio path neither allocates nor locks nor waits: every
    allocation and every blocking pthread call made on the probing thread
    while a probe is active is counted. The allocator is replaced for the
    whole test binary; the pthread calls are interposed, which catches them
    from JUCE, the C++ library and our own code alike.
*/
namespace
{
// The flag is per thread while the two counters are shared, so only work on the thread that
// created the probe is counted.
thread_local bool probing = false;
std::atomic<int> allocations { 0 };
std::atomic<int> blockingCalls { 0 };

void noteAllocation() noexcept  { if (probing) ++allocations; }
void noteBlockingCall() noexcept { if (probing) ++blockingCalls; }

// RTLD_NEXT searches past the object that makes the call. A plain lookup of the name could find
// the wrapper itself, which would then call itself without end.
template <typename Fn>
Fn* realFunction (const char* name)
{
    return reinterpret_cast<Fn*> (dlsym (RTLD_NEXT, name));
}

// The counts outlive the probe and can be read after its scope ends. Probes must not be nested: an
// inner one would zero the counts of the outer one and switch counting off when it ends.
struct RealtimeProbe
{
    RealtimeProbe()  { allocations = 0; blockingCalls = 0; probing = true; }
    ~RealtimeProbe() { probing = false; }
};
} // namespace

void* operator new (std::size_t size)
{
    noteAllocation();

    // malloc may return null for zero bytes, which would look like a failure here, so an empty
    // request takes one byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Counted once, through the scalar form it calls.
void* operator new[] (std::size_t size)                          { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { noteAllocation(); return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation(); return std::malloc (size == 0 ? 1 : size); }
// Every form of new above takes its memory from malloc, so every form of delete must hand it back
// to free. Releasing memory leaves the counters unchanged.
void operator delete (void* p) noexcept                          { std::free (p); }
void operator delete[] (void* p) noexcept                        { std::free (p); }
void operator delete (void* p, std::size_t) noexcept             { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept           { std::free (p); }

// The args come with their own parentheses, so "real args" expands to a call such as real (m). The
// count goes up before the call is made, so a trylock that fails to get the mutex counts as well.
#define VELMORA_INTERPOSE(ret, name, params, args)                                  \
    extern "C" ret name params                                                     \
    {                                                                              \
        static auto* real = realFunction<ret params> (#name);                      \
        noteBlockingCall();                                                        \
        return real args;                                                          \
    }

VELMORA_INTERPOSE (int, pthread_mutex_lock, (pthread_mutex_t* m), (m))
VELMORA_INTERPOSE (int, pthread_mutex_trylock, (pthread_mutex_t* m), (m))
VELMORA_INTERPOSE (int, pthread_rwlock_rdlock, (pthread_rwlock_t* l), (l))
VELMORA_INTERPOSE (int, pthread_rwlock_wrlock, (pthread_rwlock_t* l), (l))
VELMORA_INTERPOSE (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
VELMORA_INTERPOSE (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VELMORA_INTERPOSE (int, sem_wait, (sem_t* s), (s))

using namespace velmora::test;

TEST (Realtime, ProbeSeesAllocationsAndLocks)
{
    std::mutex mutex;
    {
        RealtimeProbe probe;
        // Through a volatile size, so the compiler cannot drop the allocation.
        volatile std::size_t size = 100;
        std::vector<char> allocated (size);
        allocated[0] = 1;
        const std::lock_guard<std::mutex> lock (mutex);
        // At least one rather than exactly one, since how many allocations a vector makes is up to
        // the library.
        EXPECT_GE (allocations.load(), 1);
        EXPECT_GE (blockingCalls.load(), 1);
    }
}

TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    for (const auto numChannels : { 1, 2 })
    {
        for (int mode = 0; mode < 4; ++mode)
        {
            SCOPED_TRACE (juce::String (numChannels) + " channels, mode " + juce::String (mode));

            // A new processor for each combination, so that the first block below really is the
            // first one it handles.
            auto processor = std::make_unique<VelmoraAudioProcessor>();
            ASSERT_TRUE (processor->setBusesLayout (velmora::buses::monoOrStereo (numChannels)));
            apply (*processor, { 12, -3, 0.7f, -2, static_cast<Curve> (mode) });
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);

            juce::AudioBuffer<float> buffer (numChannels, 512);
            juce::MidiBuffer midi;

            // The sine peaks at 2, twice full scale, and one NaN sits in channel 0, so loud and
            // non-finite input are both handled under the probe.
            auto fill = [&]
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, std::sin (static_cast<float> (i) * 0.05f) * 2.0f);
                buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
            };

            fill();
            {
                // The inner scope ends the probe before the expectations run, which keeps the test
                // framework's own work out of the counts.
                RealtimeProbe probe;
                processor->processBlock (buffer, midi); // the first block
            }
            EXPECT_EQ (allocations.load(), 0);
            EXPECT_EQ (blockingCalls.load(), 0);

            // Every parameter moves between blocks, as with automation.
            for (int block = 0; block < 8; ++block)
            {
                // Parameters and input are set before the probe starts, so only processBlock is
                // measured. The curve changes with each block too: mode 3 at block 2 gives (3 + 2)
                // % 4 = 1.
                apply (*processor, { 3.0f * (float) block, -1.5f * (float) block, 0.1f * (float) block, -2.0f * (float) block, static_cast<Curve> ((mode + block) % 4) });
                fill();
                RealtimeProbe probe;
                processor->processBlock (buffer, midi);
                // This probe lives until the end of the loop body, so counting is switched off by
                // hand before the expectations.
                probing = false;
                EXPECT_EQ (allocations.load(), 0);
                EXPECT_EQ (blockingCalls.load(), 0);
            }
        }
    }
}
