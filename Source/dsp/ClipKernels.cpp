#include "ClipKernels.h"
#include "DoubleMath.h"
#include "ExactlyEqual.h"
#include "KernelCoefficients.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
 #define VELMORA_X86 1
#else
 #define VELMORA_X86 0
#endif

namespace velmora::kernels
{

//==============================================================================
// The scalar set: the chain of ClipCurves.h, sample by sample.

namespace
{
namespace scalar
{
void decibelsToGain (float* values, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        values[i] = velmora::decibelsToGain (values[i]);
}

void decibelRunToGain (float* gains, int numValues, std::uint32_t startBits, std::int32_t increment) noexcept
{
    auto bits = startBits;

    for (int i = 0; i < numValues; ++i)
    {
        bits += (std::uint32_t) increment;
        std::memcpy (gains + i, &bits, sizeof (bits));
    }

    decibelsToGain (gains, numValues);
}

Normalisers normalisers() noexcept
{
    const auto n = CurveNormalisers::compute();
    return { n.tube, 1.0f, n.asymNegative, 1.0f };
}

template <typename ControlsAt>
void processChannels (Curve curve, const ChannelSpan& span, const Normalisers& n,
                      BlockPeaks& peaks, ControlsAt controlsAt) noexcept
{
    const CurveNormalisers norm { n.tubeNumerator, n.asymNegativeNumerator };

    for (int ch = 0; ch < span.numChannels; ++ch)
    {
        auto* samples = span.channels[ch] + span.start;

        for (int i = 0; i < span.numSamples; ++i)
        {
            const auto c = controlsAt (i);
            const auto x = samples[i];

            if (std::isfinite (x))
                peaks.input = std::max (peaks.input, std::abs (x));

            const auto out = makeSafe (transfer (curve, x, c.driveGain, c.ceilingGain, c.mix, c.outputGain, norm));
            samples[i] = out;
            peaks.output = std::max (peaks.output, std::abs (out));
        }
    }
}

void processConstant (Curve curve, const ChannelSpan& span, const ConstantControls& controls,
                      const Normalisers& n, BlockPeaks& peaks) noexcept
{
    processChannels (curve, span, n, peaks, [&] (int) { return controls; });
}

void processRamped (Curve curve, const ChannelSpan& span, const ControlRamps& ramps,
                    const Normalisers& n, BlockPeaks& peaks) noexcept
{
    processChannels (curve, span, n, peaks, [&] (int i)
    {
        return ConstantControls { ramps.driveGain[i], ramps.ceilingGain[i], ramps.mix[i], ramps.outputGain[i], 0.0f };
    });
}

const KernelSet kernelSet { &decibelsToGain, &decibelRunToGain, nullptr, &normalisers, &processConstant, &processRamped };
} // namespace scalar
} // namespace

const KernelSet& scalarKernels() noexcept { return scalar::kernelSet; }

//==============================================================================
#if defined (__GNUC__) // GCC and Clang: vector extensions and per-function targets

namespace
{
/*  A ramp's decibel values are converted piece by piece: the t = dB * 0.05 of
    one piece stay within gainGridReach grid steps of a point c on a grid of
    exponents, and 10^t = 10^c * 10^(t - c), with 10^c from the table below and
    the small factor from a short polynomial. That is a handful of operations
    per value instead of a full power of ten. The grid's size and the cubic
    come from KernelCoefficients.h. */
using coefficients::gainGridStep;       // in t, 0.625 dB
using coefficients::gainGridHalfSize;   // t from -2.5 to 2.5, +-50 dB
using coefficients::gainGridReach;      // the polynomial's range, in grid steps
using coefficients::gainStepCubic;      // (10^d - 1) / d, highest degree first

struct GainGrid
{
    double gains[2 * gainGridHalfSize + 1]; // 10^(j * gainGridStep), j = -gainGridHalfSize ...
};

constexpr GainGrid makeGainGrid() noexcept
{
    constexpr double ln10 = 2.30258509299404568402;
    GainGrid grid {};

    for (int j = -gainGridHalfSize; j <= gainGridHalfSize; ++j)
        grid.gains[j + gainGridHalfSize] = doubleMath::compileTimeExp (ln10 * j * gainGridStep);

    return grid;
}

constexpr auto gainGrid = makeGainGrid();

} // namespace

namespace baseline
{
 #define VELMORA_KERNEL_BYTES 16
 #define VELMORA_KERNEL_ATTRIBUTES
 #define VELMORA_KERNEL_FMA 0
 #include "ClipKernelsImpl.h"
} // namespace baseline

 #if VELMORA_X86
namespace avx2
{
  #define VELMORA_KERNEL_BYTES 32
  #define VELMORA_KERNEL_ATTRIBUTES __attribute__ ((target ("avx2,fma")))
  #define VELMORA_KERNEL_FMA 1
  #include "ClipKernelsImpl.h"
} // namespace avx2
 #endif

const KernelSet& baselineKernels() noexcept { return baseline::kernelSet; }

const KernelSet* avx2Kernels() noexcept
{
 #if VELMORA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return &avx2::kernelSet;
 #endif
    return nullptr;
}

#else // Other compilers: the scalar set is all there is.

const KernelSet& baselineKernels() noexcept { return scalarKernels(); }
const KernelSet* avx2Kernels() noexcept     { return nullptr; }

#endif

} // namespace velmora::kernels
