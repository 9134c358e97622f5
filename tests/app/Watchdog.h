#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::test
{

/** How long a wait may take before the test gives up on it. Not a timing
    expectation: far beyond anything a working system needs, however busy,
    it only turns a hang into a failure that says what never happened. */
inline constexpr std::chrono::seconds watchdogLimit { 120 };

/** Waits until the condition holds; throws, naming what it waited for, when
    the watchdog gives up. */
template <typename Condition>
void waitUntil (const std::string& what, Condition&& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + watchdogLimit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error ("gave up waiting for " + what);

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

} // namespace velmora::test
