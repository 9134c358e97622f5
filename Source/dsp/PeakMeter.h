#pragma once

#include "ClipCurves.h"
#include "DoubleMath.h"
#include "ExactlyEqual.h"

#include <algorithm>
#include <cmath>

namespace velmora
{

/** 20 log10 (gain) above decibelFloor, decibelFloor for no gain at all: this is
    juce::Decibels::gainToDecibels, operation for operation, as decibelsToGain is
    its counterpart. */
inline float gainToDecibels (float gain) noexcept
{
    return gain > 0.0f ? std::max (decibelFloor, std::log10 (gain) * 20.0f) : decibelFloor;
}

namespace detail
{
/** 2^(k / 64) for k = 0 ... 63, worked out at compile time. */
struct PowerOfTwoSlots
{
    static constexpr int count = 64;
    double start[count];
};

constexpr PowerOfTwoSlots makePowerOfTwoSlots() noexcept
{
    PowerOfTwoSlots slots {};

    for (int k = 0; k < PowerOfTwoSlots::count; ++k)
        slots.start[k] = doubleMath::compileTimeExp (doubleMath::ln2 * k / PowerOfTwoSlots::count);

    return slots;
}

inline constexpr PowerOfTwoSlots powerOfTwoSlots = makePowerOfTwoSlots();
} // namespace detail

/*  A peak meter in decibels that falls at a fixed rate: after each block it
    reads max (before - fall, gainToDecibels (peak)), exactly.

    The logarithm is what that costs, and most blocks do not need it: a peak
    that cannot lift the meter above its falling value leaves it there. The
    smallest peak that might is worked out from the falling value alone,
    before the block is processed, so the processor overlaps that work with
    the block's; afterwards the common case is one comparison in the gain
    domain. A peak that equals the last one measured reuses its level (a
    clipped output peaks at the ceiling block after block).
*/
class PeakMeter
{
public:
    /** Starts a block: the meter now reads meterDb and will fall by fallDb. */
    void beginBlock (float meterDb, float fallDb) noexcept
    {
        falling = meterDb - fallDb;
        liftingPeak = smallestLiftingPeak (falling);
    }

    /** What the meter reads after the block, given the block's peak (>= 0). */
    float endBlock (float peak) noexcept
    {
        if (peak < liftingPeak)
            return falling;

        auto level = decibelFloor;

        if (peak > 0.0f)
        {
            if (! exactlyEqual (peak, lastPeak))
            {
                lastPeak = peak;
                lastLevel = gainToDecibels (peak);
            }

            level = lastLevel;
        }

        return std::max (falling, level);
    }

    /** The margin, in decibels, by which a peak below smallestLiftingPeak
        stays under the falling value: ten times what the rounding of log10f
        and of the threshold can add together (below 2e-4 dB). */
    static constexpr double marginDb = 0.002;

    /** A gain g with 20 log10 (g) <= falling - marginDb, less than that by
        at most 0.002 dB; 0 where even the floor would lift the meter, or for
        a falling value that is not a number. */
    static float smallestLiftingPeak (float falling) noexcept
    {
        // Every level is at least the floor, so nothing can stay below it.
        if (! (static_cast<double> (falling) - marginDb > static_cast<double> (decibelFloor)))
            return 0.0f;

        // 2^x for x = the target in octaves, as 2^n 2^f: 2^f is convex, so the
        // tangent at the start of its 64th of [0, 1) lies below it, by at most
        // 1.2e-4 relative. Above 2^130 every float is below, and the float
        // conversion gives infinity.
        constexpr double decibelsPerOctave = 6.020599913279624; // 20 log10 (2)
        constexpr int octavesBelowFloor = 17;                   // -100 dB is -16.6 octaves

        const auto x = std::min ((static_cast<double> (falling) - marginDb) / decibelsPerOctave, 130.0);
        const auto n = static_cast<int> (x + octavesBelowFloor) - octavesBelowFloor;  // floor (x), x > -17
        const auto f = x - n;
        const auto slot = static_cast<int> (f * detail::powerOfTwoSlots.count);
        const auto fromSlot = f - static_cast<double> (slot) / detail::powerOfTwoSlots.count;

        const auto twoToF = detail::powerOfTwoSlots.start[slot] * (1.0 + fromSlot * doubleMath::ln2);
        const auto twoToN = doubleMath::powerOfTwo (n);

        // Rounding to float may raise it by half an ulp (5e-7 dB), well inside the margin.
        return static_cast<float> (twoToF * twoToN);
    }

private:
    float falling = decibelFloor;
    float liftingPeak = 0.0f;
    float lastPeak = 0.0f;
    float lastLevel = decibelFloor;
};

} // namespace velmora
