#pragma once

#include "ExactlyEqual.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora
{

/*  A linear ramp with the semantics of juce::SmoothedValue<float, Linear>,
    value for value: one step per sample adds a fixed increment to the current
    value, and the step that ends the ramp lands exactly on the target. A new
    target restarts the ramp from the current value with the full length.
    JUCE-free, so that the engine and its tests can use it on their own;
    what it adds is exactRun(), which lets the engine take many steps at once.
*/
class LinearRamp
{
public:
    /** Sets the ramp length to floor(rampLengthInSeconds * sampleRate) steps and
        stops any running ramp at its target. */
    void reset (double sampleRate, double rampLengthInSeconds) noexcept
    {
        assert (sampleRate > 0 && rampLengthInSeconds >= 0);
        reset ((int) std::floor (rampLengthInSeconds * sampleRate));
    }

    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    /** Starts a full-length ramp from the current value, or jumps when no ramp
        length has been set. Callers that want a tolerance decide it themselves
        before calling this. */
    void setTargetValue (float newValue) noexcept
    {
        if (exactlyEqual (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    /** A stretch of the running ramp whose values need no serial work: the
        next `length` calls of getNextValue() would return
        start + k * increment for k = 1 ... length, and each of these is
        exact whether or not the multiply and add are fused. */
    struct Run
    {
        float start, increment;
        int length;
    };

    /** The longest run from here, at most maxLength steps; length 0 when the
        next step must be taken on its own. Within one binade floats are
        spaced by a constant ulp, so c + s rounds to c + r with the same
        r = fl(c + s) - c for every c there, unless s falls halfway between
        two multiples of the ulp (the tie goes to the even neighbour, which
        alternates). A run ends before a sum could leave the binade's
        interior and before the landing step, and does not start at a tie or
        where half an ulp is not a normal float (flushed in processBlock). */
    Run exactRun (int maxLength) const noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &current, sizeof (bits));
        const auto exponent = bits & 0x7f800000u;
        const auto steps = std::min (maxLength, countdown - 1);

        // From 2^-102 up, half an ulp is a normal float; none at all for infinities.
        if (steps <= 0 || exponent < (25u << 23) || exponent == 0x7f800000u)
            return { current, 0.0f, 0 };

        // Exact (Sterbenz) whenever the sum stays in current's binade.
        const auto increment = (current + step) - current;
        auto ulp = 0.0f;
        const auto ulpBits = exponent - (23u << 23);
        std::memcpy (&ulp, &ulpBits, sizeof (ulp));
        const auto ulpsPerStep = std::abs (increment) / ulp;

        if (! (ulpsPerStep < 16777216.0f)) // 2^24: off the binade at once, or not a number
            return { current, 0.0f, 0 };

        // Ulps from current to the edge the run heads for, which no value of it may reach.
        const auto mantissa = static_cast<std::int64_t> (bits & 0x7fffffu);
        const auto ulpsToEdge = (increment > 0.0f) == (current > 0.0f) ? 8388608 - mantissa : mantissa;
        const auto perStep = static_cast<std::int64_t> (ulpsPerStep);
        const auto length = perStep == 0 ? (mantissa > 0 ? steps : 0)
                                         : static_cast<int> (std::min<std::int64_t> (steps, (ulpsToEdge - 1) / perStep));

        if (length <= 0 || exactlyEqual (std::abs (step - increment), 0.5f * ulp))
            return { current, 0.0f, 0 };

        return { current, increment, length };
    }

    /** Takes the steps of a run that exactRun() returned. */
    void skip (const Run& run) noexcept
    {
        current = run.start + static_cast<float> (run.length) * run.increment;
        countdown -= run.length;
    }

    bool isSmoothing() const noexcept      { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept  { return target; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace velmora
