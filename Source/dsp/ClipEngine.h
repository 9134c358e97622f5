#pragma once

#include "ClipCurves.h"
#include "LinearRamp.h"

#include <cstdint>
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
/** The widest vector the engine is built for, in floats (AVX-512). Control
    ramps are readable this far past their end, so a block's last, partial
    vector reads them whole. */
constexpr int maxLanes = 16;

/** One run of samples: numSamples of each channel, from index start on. */
struct Span
{
    float* const* channels;
    int numChannels;
    int start;
    int numSamples;
};

/** The control values of a span: one per sample (ramped), or one for all. */
struct Controls
{
    const float* driveGain;
    const float* ceilingGain;
    const float* mix;
    const float* outputGain;
};

/** e^(-2 * 1.8) and e^(-2 * 0.72) as the running target's own exponential
    gives them, from which the engine makes tanh(1.8) and tanh(0.72) exactly
    as it makes the curves' tanh: "Tube" and "Asym" then meet the ceiling
    exactly at u = +-1. Worked out again only when the target changes. */
struct Normalisers
{
    std::int64_t target = 0;
    float tube = 0.0f, asymNegative = 0.0f;
};
} // namespace engine

/*  The audio path of processBlock: ramps, drive, curve, blend, output gain,
    the safety rules and the block's peaks, a vector of samples at a time.

    The vector code is written once with Highway and compiled for each x86
    instruction set it knows (SSSE3, SSE4, AVX2, AVX-512, and a portable
    fallback); Highway picks the best one this CPU runs, at run time. The
    result is the per-sample chain of ClipCurves.h within 1e-6: the smoothers
    are stepped exactly as juce::SmoothedValue steps them, once per sample,
    and only tanh and the decibel conversion of a moving value are vector
    approximations. Real-time safe: no allocation, no lock; the scratch space
    is a fixed array on the stack.
*/
class ClipEngine
{
public:
    using Smoother = LinearRamp;

    /** The four smoothers of one processor, stepped in place by process(). */
    struct Smoothers
    {
        Smoother& drive;
        Smoother& ceiling;
        Smoother& mix;
        Smoother& output;
    };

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

    /** The Highway target that process() runs on now, e.g. "AVX3" (AVX-512). */
    static const char* targetName() noexcept;

    /** Samples whose control values are ramped and converted in one go. */
    static constexpr int chunkSize = 256;

private:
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

    GainOfDecibels driveGainOf, ceilingGainOf, outputGainOf;
    engine::Normalisers normalisers;
};

} // namespace velmora
