#pragma once

#include "ClipCurves.h"

#include <cstdint>

/*  The inner loops of the clipping engine, as interchangeable kernel sets:
    vectorised once for the baseline x86-64 instruction set (SSE2) and once for
    AVX2 with FMA, and a scalar set that runs the chain of ClipCurves.h sample
    by sample (what compilers without GCC's vector extensions get). The engine
    picks one at run time. Plain C++ on both sides of this interface: no JUCE,
    nothing that allocates.
*/
namespace velmora::kernels
{

/** Largest |x| over the finite input samples read, and largest |out| written. */
struct BlockPeaks
{
    float input = 0.0f;
    float output = 0.0f;
};

/** The chain's control values when none of them moves during the block. */
struct ConstantControls
{
    float driveGain, ceilingGain, mix, outputGain;
    float ceilingReciprocal; // 1 / ceilingGain, correctly rounded
};

/** One control value per sample (gains already converted from decibels). */
struct ControlRamps
{
    const float* driveGain;
    const float* ceilingGain;
    const float* mix;
    const float* outputGain;
    const float* ceilingReciprocal; // 1 / ceilingGain, correctly rounded
};

/** tanh(1.8) and tanh(0.72) as the kernels' own tanh computes them, kept as
    the quotient it ends with, so that "Tube" and "Asym" divide once per
    sample and still hit the ceiling exactly at u = +-1. */
struct Normalisers
{
    float tubeNumerator, tubeDenominator;
    float asymNegativeNumerator, asymNegativeDenominator;
};

/** numSamples samples of each of numChannels channels, from index start on. */
struct ChannelSpan
{
    float* const* channels;
    int numChannels;
    int start;
    int numSamples;
};

struct KernelSet
{
    /** In place: each decibel value becomes decibelsToGain (ClipCurves.h) of it. */
    void (*decibelsToGain) (float* values, int numValues) noexcept;

    /** gains[j] = decibelsToGain of the decibel value whose float
        bit pattern is startBits + (j + 1) * increment, for j < numValues: a
        stretch of a linear ramp (see LinearRamp::fill), made and converted in
        registers. */
    void (*decibelRunToGain) (float* gains, int numValues, std::uint32_t startBits, std::int32_t increment) noexcept;

    /** reciprocals[i] = 1 / values[i], correctly rounded, for i up to numValues
        rounded up to a multiple of maxLanes (both arrays must reach that far).
        nullptr where the kernels divide and never read ceilingReciprocal. */
    void (*reciprocals) (const float* values, float* reciprocals, int numValues) noexcept;

    Normalisers (*normalisers)() noexcept;

    /** Runs the channels' samples through the chain in place and raises the peaks. */
    void (*processConstant) (Curve, const ChannelSpan&, const ConstantControls&,
                             const Normalisers&, BlockPeaks&) noexcept;

    /** The same, reading the control values of sample start + i from ramps[i].
        The ramps must be readable up to numSamples rounded up to a multiple of
        rampPadding. */
    void (*processRamped) (Curve, const ChannelSpan&, const ControlRamps&,
                           const Normalisers&, BlockPeaks&) noexcept;
};

/** Sample by sample, with the C library's tanh and power of ten: the reference
    that the vectorised sets are measured against. Built with every compiler. */
const KernelSet& scalarKernels() noexcept;

/** Runs on any CPU the plug-in runs on: vectorised where the compiler has GCC's
    vector extensions (GCC, Clang), the scalar set otherwise. */
const KernelSet& baselineKernels() noexcept;

/** nullptr when this build or this CPU has no AVX2/FMA flavour. */
const KernelSet* avx2Kernels() noexcept;

/** The widest vector, in samples. */
constexpr int maxLanes = 8;

/** The kernels read the ramps a whole vector at a time, the last one
    included; a ramp must be readable up to its length rounded up to a
    multiple of this. */
constexpr int rampPadding = maxLanes;

} // namespace velmora::kernels
