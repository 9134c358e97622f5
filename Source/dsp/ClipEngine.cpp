#include "ClipEngine.h"

#include <algorithm>

namespace velmora
{
namespace
{
/** A smoother's values for one chunk, as gains or (for mix) as they are. */
struct RampChunk
{
    alignas (32) float values[ClipEngine::chunkSize + kernels::rampPadding];

    /** The kernels read whole vectors; the lanes past the end repeat the last value. */
    void pad (int length) noexcept
    {
        std::fill (values + length, values + length + kernels::rampPadding, values[length - 1]);
    }
};
} // namespace

ClipEngine::ClipEngine() noexcept
    : ClipEngine (InstructionSet::avx2)
{
}

ClipEngine::ClipEngine (InstructionSet preferred) noexcept
    : kernelSet (&kernels::baselineKernels()),
      instructionSet (InstructionSet::baseline)
{
    if (preferred == InstructionSet::scalar)
    {
        kernelSet = &kernels::scalarKernels();
        instructionSet = InstructionSet::scalar;
    }
    else if (preferred == InstructionSet::avx2)
    {
        if (const auto* avx2 = kernels::avx2Kernels())
        {
            kernelSet = avx2;
            instructionSet = InstructionSet::avx2;
        }
    }

    normalisers = kernelSet->normalisers();
}

ClipEngine::BlockPeaks ClipEngine::process (float* const* channels, int numChannels, int numSamples,
                                            Curve curve, const Smoothers& smoothers) noexcept
{
    BlockPeaks peaks;

    if (numSamples <= 0)
        return peaks;

    auto& drive = smoothers.drive;
    auto& ceiling = smoothers.ceiling;
    auto& mix = smoothers.mix;
    auto& output = smoothers.output;

    auto anyRamping = [&] { return drive.isSmoothing() || ceiling.isSmoothing() || mix.isSmoothing() || output.isSmoothing(); };

    int done = 0;

    while (done < numSamples && anyRamping())
    {
        const auto length = std::min (chunkSize, numSamples - done);
        RampChunk driveGain, ceilingGain, ceilingReciprocal, mixValue, outputGain;

        // An idle smoother returns its target, so its gain is converted once,
        // by the same function the scalar chain uses; a moving one is stepped
        // and converted in bulk, its exact runs straight from their bit patterns.
        struct ToGains
        {
            const kernels::KernelSet& kernels;

            void run (float* gains, int count, std::uint32_t startBits, std::int32_t increment) const noexcept
            {
                kernels.decibelRunToGain (gains, count, startBits, increment);
            }

            void steps (float* decibels, int count) const noexcept { kernels.decibelsToGain (decibels, count); }
        };

        auto toGains = [this, length] (RampChunk& chunk, Smoother& smoother, GainOfDecibels& gainOf)
        {
            if (smoother.isSmoothing())
            {
                smoother.fill (chunk.values, length, ToGains { *kernelSet });
            }
            else
            {
                std::fill (chunk.values, chunk.values + length, gainOf (smoother.getTargetValue()));
            }

            chunk.pad (length);
        };

        const auto ceilingMoves = ceiling.isSmoothing();

        toGains (driveGain, drive, driveGainOf);
        toGains (ceilingGain, ceiling, ceilingGainOf);
        toGains (outputGain, output, outputGainOf);
        mix.fill (mixValue.values, length);
        mixValue.pad (length);

        // Only kernels that multiply by 1 / ceilingGain read the reciprocals.
        if (kernelSet->reciprocals != nullptr)
        {
            // The kernels read the last vector whole; its padded lanes need a reciprocal too.
            const auto padded = (length + kernels::rampPadding - 1) / kernels::rampPadding * kernels::rampPadding;

            if (ceilingMoves)
                kernelSet->reciprocals (ceilingGain.values, ceilingReciprocal.values, padded);
            else
                std::fill (ceilingReciprocal.values, ceilingReciprocal.values + padded, 1.0f / ceilingGain.values[0]);
        }

        const kernels::ControlRamps ramps { driveGain.values, ceilingGain.values, mixValue.values,
                                            outputGain.values, ceilingReciprocal.values };

        kernelSet->processRamped (curve, { channels, numChannels, done, length }, ramps, normalisers, peaks);

        done += length;
    }

    if (done < numSamples)
    {
        // Nothing ramps for the rest of the block: every step would return the target.
        const auto ceilingGain = ceilingGainOf (ceiling.getTargetValue());
        const kernels::ConstantControls controls { driveGainOf (drive.getTargetValue()),
                                                   ceilingGain,
                                                   mix.getTargetValue(),
                                                   outputGainOf (output.getTargetValue()),
                                                   1.0f / ceilingGain };

        kernelSet->processConstant (curve, { channels, numChannels, done, numSamples - done }, controls, normalisers, peaks);
    }

    return peaks;
}

} // namespace velmora
