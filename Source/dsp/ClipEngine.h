#pragma once

#include "ClipCurves.h"
#include "LinearRamp.h"

#include <cstring>
#include <limits>

namespace velmora
{

/** Largest |x| over the finite input samples read, and largest |out| written. */
struct BlockPeaks
{
    float input = 0.0f;
    float output = 0.0f;
};

namespace engine
{
/** The gain of the last decibel value asked for, converted again only when
    the value changes (bit for bit): a control at rest costs one power of
    ten when it comes to rest, and none after. */
class GainOfDecibels
{
public:
    float operator() (float decibels) noexcept
    {
        if (std::memcmp (&decibels, &lastDecibels, sizeof (decibels)) != 0)
        {
            lastDecibels = decibels;
            lastGain = decibelsToGain (decibels);
        }

        return lastGain;
    }

private:
    float lastDecibels = std::numeric_limits<float>::quiet_NaN();
    float lastGain = decibelsToGain (lastDecibels);
};

/** The gains of the controls at rest, kept from block to block. */
struct RestingGains
{
    GainOfDecibels drive, ceiling, output;
};
} // namespace engine

/*  The audio path of processBlock: ramps, drive, curve, blend, output gain,
    the safety rules and the block's peaks, a vector of samples at a time.

    The vector code is written once with Highway and compiled for each
    instruction set it knows (on x86 SSSE3 to AVX-512, on arm64 NEON and SVE
    of any vector length, and a portable fallback); Highway picks the best
    one this CPU runs, at run time. The smoothers step exactly as
    juce::SmoothedValue steps them; every output is the per-sample chain of
    ClipCurves.h within 1e-6 (docs/engine.md). Real-time safe: no
    allocation, no lock; the scratch space is on the stack.
*/
class ClipEngine
{
public:
    /** The four smoothers of one processor, stepped in place by process(). */
    struct Smoothers { LinearRamp &drive, &ceiling, &mix, &output; };

    /** Highway detects the CPU on its first dispatch: done here, off the
        audio thread. */
    ClipEngine() noexcept { targetName(); }

    /** Processes numSamples samples of each channel in place; every channel of
        sample i sees the i-th step of each smoother. Returns the block's peaks
        (the input peak over finite samples only). */
    BlockPeaks process (float* const* channels, int numChannels, int numSamples,
                        Curve curve, const Smoothers& smoothers) noexcept;

    /** In place, each decibel value becomes decibelsToGain (ClipCurves.h) of
        it, within one ulp: how the engine converts a moving control. */
    static void decibelsToGains (float* values, int numValues) noexcept;

    /** values[i] = ramp.getNextValue() for i = 0 ... numValues - 1, bit for
        bit: how the engine steps a moving control, whole vectors at a time
        over the ramp's exact runs (LinearRamp::exactRun). */
    static void fillRamp (LinearRamp& ramp, float* values, int numValues) noexcept;

    /** The Highway target that process() runs on now, e.g. "AVX3" (AVX-512). */
    static const char* targetName() noexcept;

private:
    engine::RestingGains restingGains;
};

} // namespace velmora
