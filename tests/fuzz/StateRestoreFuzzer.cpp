#include "StateInvariants.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

/*  libFuzzer target: arbitrary bytes as a saved state, handed to a new
    processor the way a host hands over a session it reopens. Any memory
    error or undefined behaviour is caught by the sanitizers the target is
    built with; a broken rule of checkRestoredState() aborts with its lines.
*/

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t*, std::size_t);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter tree starts a timer, which needs a message manager. This
    // thread is the message thread, as it is for a host restoring a session.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto failures = velmora::test::checkRestoredState (data, size);

    if (! failures.isEmpty())
    {
        std::fprintf (stderr, "State restore broke a rule:\n%s\n", failures.joinIntoString ("\n").toRawUTF8());
        std::abort();
    }

    return 0;
}
