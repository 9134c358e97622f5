#pragma once

#include "ExactlyEqual.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace velmora
{

/*  A linear ramp with the semantics of juce::SmoothedValue<float, Linear>,
    value for value: one step per sample adds a fixed increment to the current
    value, and the step that ends the ramp lands exactly on the target. A new
    target restarts the ramp from the current value with the full length.
    JUCE-free, so that the engine and its tests can use it on their own;
    what it adds is fill(), a block of steps at once.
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

    /** values[k][i] = ramps[k]->getNextValue() for i = 0 ... numValues - 1,
        for every ramp k. The steps of one ramp are a chain of additions, each
        waiting for the one before; taking the ramps' steps side by side lets
        the CPU overlap their chains, and between the steps where a ramp lands
        on its target, every step of a moving ramp is a plain addition. */
    template <size_t numRamps>
    static void fillTogether (const std::array<LinearRamp*, numRamps>& ramps,
                              const std::array<float*, numRamps>& values, int numValues) noexcept
    {
        // Local copies stay in registers: the arrays might alias the ramps.
        std::array<LinearRamp, numRamps> local;
        std::array<bool, numRamps> moving;

        for (size_t k = 0; k < numRamps; ++k)
            local[k] = *ramps[k];

        for (int i = 0; i < numValues;)
        {
            auto additions = numValues - i;

            for (size_t k = 0; k < numRamps; ++k)
            {
                moving[k] = local[k].countdown > 0;

                if (moving[k])
                    additions = std::min (additions, local[k].countdown - 1);
            }

            // An idle ramp's value is its target; adding even -0 would flush
            // a subnormal one where denormals are off.
            for (int end = i + additions; i < end; ++i)
                for (size_t k = 0; k < numRamps; ++k)
                    values[k][i] = moving[k] ? (local[k].current += local[k].step) : local[k].current;

            for (auto& ramp : local)
                if (ramp.countdown > 0)
                    ramp.countdown -= additions;

            // A ramp lands on its target here (or the values are done).
            if (i < numValues)
            {
                for (size_t k = 0; k < numRamps; ++k)
                    values[k][i] = local[k].getNextValue();

                ++i;
            }
        }

        for (size_t k = 0; k < numRamps; ++k)
            *ramps[k] = local[k];
    }

    bool isSmoothing() const noexcept      { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept  { return target; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace velmora
