/*
 * Converts decibels to gains and runs samples through the clipping curves, reached through tables
 * of function pointers. With GCC and Clang the same kernel header is compiled at a 16-byte width,
 * and on x86 once more at 32 bytes for AVX2 and FMA; other compilers get plain loops.
 * avx2Kernels() may return nullptr, in which case a caller falls back on baselineKernels().
 */
#include "ClipKernels.h"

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

#if defined (__GNUC__) // GCC and Clang: vector extensions and per-function targets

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
  // This is a second pass over the same header, so that header must not carry an include guard.
  // The namespace keeps its functions apart from the baseline ones.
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
    // Both features are checked because the functions are compiled for both; a CPU that lacks
    // either could stop on an illegal instruction.
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return &avx2::kernelSet;
 #endif
    return nullptr;
}

#else // Other compilers: the scalar chain of ClipCurves.h, sample by sample.

namespace scalar
{
void decibelsToGain (float* values, int numValues) noexcept
{
    // -20 dB gives 10^-1 = 0.1. At -100 dB and below the gain is exactly zero, and so it is for
    // NaN, which fails the comparison.
    for (int i = 0; i < numValues; ++i)
        values[i] = values[i] > -100.0f ? std::pow (10.0f, values[i] * 0.05f) : 0.0f;
}

void decibelRunToGain (float* gains, int numValues, std::uint32_t startBits, std::int32_t increment) noexcept
{
    auto bits = startBits;

    for (int i = 0; i < numValues; ++i)
    {
        // The step comes before the store, so gains[0] is already one increment past startBits.
        // Unsigned arithmetic makes a negative increment wrap into a subtraction.
        bits += (std::uint32_t) increment;
        std::memcpy (gains + i, &bits, sizeof (bits));
    }

    decibelsToGain (gains, numValues);
}

void reciprocals (const float* values, float* result, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        result[i] = 1.0f / values[i];
}

Normalisers normalisers() noexcept
{
    const auto n = CurveNormalisers::compute();
    return { n.tube, 1.0f, n.asymNegative, 1.0f };
}

template <typename ControlsAt>
void processChannel (Curve curve, float* samples, int numSamples, const Normalisers& n,
                     BlockPeaks& peaks, ControlsAt controlsAt) noexcept
{
    const CurveNormalisers norm { n.tubeNumerator, n.asymNegativeNumerator };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto c = controlsAt (i);
        const auto x = samples[i];

        // An infinite sample would pin the running peak, so only finite ones count. Peaks are only
        // raised here, from whatever the caller put in.
        if (std::isfinite (x))
            peaks.input = std::max (peaks.input, std::abs (x));

        const auto out = makeSafe (transfer (curve, x, c.driveGain, c.ceilingGain, c.mix, c.outputGain, norm));
        samples[i] = out;
        peaks.output = std::max (peaks.output, std::abs (out));
    }
}

void processConstant (Curve curve, float* samples, int numSamples, const ConstantControls& controls,
                      const Normalisers& n, BlockPeaks& peaks) noexcept
{
    processChannel (curve, samples, numSamples, n, peaks, [&] (int) { return controls; });
}

void processRamped (Curve curve, float* samples, int numSamples, const ControlRamps& ramps,
                    const Normalisers& n, BlockPeaks& peaks) noexcept
{
    processChannel (curve, samples, numSamples, n, peaks, [&] (int i)
    {
        return ConstantControls { ramps.driveGain[i], ramps.ceilingGain[i], ramps.mix[i], ramps.outputGain[i],
                                  ramps.ceilingReciprocal[i] };
    });
}

// Filled by position, so the order must match the members of KernelSet.
const KernelSet kernelSet { &decibelsToGain, &decibelRunToGain, &reciprocals, &normalisers, &processConstant, &processRamped };
} // namespace scalar

const KernelSet& baselineKernels() noexcept { return scalar::kernelSet; }
const KernelSet* avx2Kernels() noexcept     { return nullptr; }

#endif

} // namespace velmora::kernels
