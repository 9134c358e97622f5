#pragma once

#include "ClipKernels.h"
#include "LinearRamp.h"

#include <cstring>
#include <limits>

namespace velmora
{

/** The compiled flavours of the engine's inner loops. */
enum class InstructionSet
{
    scalar,   // sample by sample through ClipCurves.h; all that a compiler without vector extensions gets
    baseline, // any x86-64 CPU (SSE2, 4 samples per instruction), or whatever the target's compiler offers
    avx2      // AVX2 with FMA, 8 samples per instruction
};

/*  The audio path of processBlock: ramps, drive, curve, blend, output gain,
    the safety rules and the block's peaks, computed several samples at a time.

    The result is the per-sample chain of ClipCurves.h, with the smoothers
    stepped exactly as juce::SmoothedValue::getNextValue steps them, once per
    sample; only tanh and the decibel conversion of a moving value are the
    engine's own approximations. Real-time safe: no allocation, no lock; the
    scratch space is a fixed array on the stack.
*/
class ClipEngine
{
public:
    using Smoother = LinearRamp;
    using BlockPeaks = kernels::BlockPeaks;

    /** The four smoothers of one processor, stepped in place by process(). */
    struct Smoothers
    {
        Smoother& drive;
        Smoother& ceiling;
        Smoother& mix;
        Smoother& output;
    };

    /** Uses the fastest flavour that this CPU runs. */
    ClipEngine() noexcept;

    /** Uses the given flavour where this build and the CPU run it, the baseline otherwise. */
    explicit ClipEngine (InstructionSet preferred) noexcept;

    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    /** Processes numSamples samples of each channel in place; every channel of
        sample i sees the i-th step of each smoother. Returns the block's peaks
        (the input peak over finite samples only). */
    BlockPeaks process (float* const* channels, int numChannels, int numSamples,
                        Curve curve, const Smoothers& smoothers) noexcept;

    /** Samples whose control values are ramped and converted in one go. */
    static constexpr int chunkSize = 256;

private:
    /** The gain of the last decibel value asked for, converted again only when
        the value changes (bit for bit): a control that stays put costs no
        power of ten per block. */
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

    const kernels::KernelSet* kernelSet;
    InstructionSet instructionSet;

    // tanh(1.8) and tanh(0.72) as the chosen kernels compute them: constants,
    // so worked out once here rather than in every block.
    kernels::Normalisers normalisers;
};

} // namespace velmora
