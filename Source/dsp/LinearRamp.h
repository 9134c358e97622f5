#pragma once

#include "DoubleMath.h"
#include "ExactlyEqual.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velmora
{

/*  A linear ramp with the semantics of juce::SmoothedValue<float, Linear>,
    value for value: one step per sample adds a fixed increment to the current
    value, and the step that ends the ramp lands exactly on the target. A new
    target restarts the ramp from the current value with the full length.

    What it adds is fill(), which writes the next n values at once and still
    gives exactly what n calls of getNextValue() would. The additions of a ramp
    are serial, each rounding the previous sum, but inside one binade (same
    sign, same exponent) every rounded sum moves the float's bit pattern by the
    same whole number, so long stretches of a ramp are integer arithmetic on
    the bits that the compiler vectorises. Where that cannot be shown (near a
    binade edge, at a rounding tie, near zero, for odd values) the ramp takes
    ordinary steps.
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

    /** The same as values[i] = getNextValue() for i = 0 ... numValues - 1. */
    void fill (float* values, int numValues) noexcept
    {
        struct BitPatterns
        {
            void run (float* destination, int count, std::uint32_t startBits, std::int32_t increment) const noexcept
            {
                writeRun (destination, count, startBits, increment);
            }

            void steps (float*, int) const noexcept {}
        };

        fill (values, numValues, BitPatterns {});
    }

    /** Takes numValues steps like fill (values, numValues), but hands each
        stretch to the sink as it goes, so that it can transform the values
        without a second pass over plain ones:
          sink.run (destination, count, startBits, increment): the values of a
              run, whose bit patterns are startBits + k * increment for k = 1 ... count
              (unsigned arithmetic), not yet written;
          sink.steps (destination, count): values already written to destination.
        Together they cover values[0 ... numValues - 1] in order. */
    template <typename Sink>
    void fill (float* values, int numValues, const Sink& sink) noexcept
    {
        int i = 0;

        while (i < numValues)
        {
            if (countdown <= 0)
            {
                std::fill (values + i, values + numValues, target);
                sink.steps (values + i, numValues - i);
                return;
            }

            // The last step of a ramp is the jump to the target, never part of a run.
            const auto exactRun = findExactRun();
            const auto run = std::min ({ exactRun.length, countdown - 1, numValues - i });

            if (run >= shortestRun)
            {
                const auto startBits = bitsOf (current);
                sink.run (values + i, run, startBits, exactRun.increment);
                i += run;
                countdown -= run;
                current = floatOf (startBits + (std::uint32_t) run * (std::uint32_t) exactRun.increment);
            }
            else
            {
                // Close to an edge, or where the shortcut does not hold: a few
                // ordinary steps carry the ramp past it.
                // getNextValue() spelt out on local copies, which stay in
                // registers (the compiler must assume that values may alias
                // the members).
                const auto first = i;
                const auto end = std::min ({ numValues, i + stepsBetweenChecks, i + countdown });
                auto value = current;
                auto remaining = countdown;

                for (; i < end; ++i)
                {
                    --remaining;
                    value = remaining > 0 ? value + step : target;
                    values[i] = value;
                }

                current = value;
                countdown = remaining;
                sink.steps (values + first, i - first);
            }
        }
    }

    /** values[j] = the float with the bit pattern startBits + (j + 1) * increment. */
    static void writeRun (float* values, int count, std::uint32_t startBits, std::int32_t increment) noexcept
    {
        auto bits = startBits;

        for (int j = 0; j < count; ++j)
        {
            bits += (std::uint32_t) increment;
            std::memcpy (values + j, &bits, sizeof (bits));
        }
    }

    bool isSmoothing() const noexcept      { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept  { return target; }

private:
    static constexpr int shortestRun = 8;
    static constexpr int stepsBetweenChecks = 8;

    static std::uint32_t bitsOf (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    static float floatOf (std::uint32_t bits) noexcept
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** A number of coming steps that each add the same increment to the bit
        pattern of the current value. */
    struct ExactRun
    {
        int length = 0;    // 0 when there is none, or when unsure
        int increment = 0;
    };

    /** The longest run that provably starts at the current value.

        Let the current value have the magnitude 2^e + X ulp, where one ulp is
        2^(e - 23) and X < 2^23 is the mantissa field, and let the step be
        sigma ulp in the direction of the magnitude. If the exact sum of a value
        and the step stays inside [2^e, 2^(e + 1)), the float grid around it is
        the ulp grid, so the rounded sum is the value plus sigma rounded to a
        whole number m of ulps, unless sigma is a tie (an odd multiple of half
        an ulp), where the result would depend on the last bit. After k steps the
        magnitude is then X + k m, and the exact sum lies within half an ulp of
        X + (k + 1) m; keeping that between 1 and 2^23 - 1 keeps every sum
        inside the binade with room to spare. */
    ExactRun findExactRun() const noexcept
    {
        constexpr std::uint32_t mantissaMask = (1u << 23) - 1;
        constexpr int mantissaEnd = 1 << 23;

        const auto bits = bitsOf (current);
        const auto biasedExponent = (int) ((bits >> 23) & 0xff);

        // Zero, subnormal, infinite or NaN values, and subnormal or non-finite
        // steps, which the floating-point mode might treat differently.
        if (biasedExponent == 0 || biasedExponent == 0xff)
            return {};

        const auto stepMagnitude = std::abs (step);

        if (! exactlyEqual (step, 0.0f) && ! (stepMagnitude >= std::numeric_limits<float>::min() && stepMagnitude <= std::numeric_limits<float>::max()))
            return {};

        // sigma = step / ulp, exact in double: scaling by a power of two.
        const auto ulpsPerUnit = doubleMath::powerOfTwo (150 - biasedExponent);
        const auto sigma = (double) (current < 0.0f ? -step : step) * ulpsPerUnit;

        if (std::abs (sigma) >= (double) (1 << 22))
            return {};

        // Round to nearest, ties to even, without a library call: adding
        // 1.5 * 2^52 leaves no fraction bits for |sigma| < 2^51.
        constexpr double roundingShift = 6755399441055744.0;
        const auto rounded = (sigma + roundingShift) - roundingShift;

        if (exactlyEqual (std::abs (sigma - rounded), 0.5))
            return {};

        const auto m = (int) rounded;
        const auto x = (int) (bits & mantissaMask);

        if (m > 0)
            return { (mantissaEnd - 1 - x) / m, m };

        if (m < 0)
            return { x >= 1 ? (x - 1) / -m : 0, m };

        // The value does not move at all: safe unless it sits on the binade's
        // lower edge and the step points below it, into a finer grid.
        return { x >= 1 || sigma >= 0.0 ? std::numeric_limits<int>::max() : 0, 0 };
    }

    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

} // namespace velmora
