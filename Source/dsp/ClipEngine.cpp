// Highway compiles this file once per instruction set: foreach_target.h
// includes it again for each target, and the code between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE lands in that target's
// namespace. What follows HWY_ONCE exists once and dispatches at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/ClipEngine.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include "ClipEngine.h"

#include <algorithm>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace velmora::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Tag = hn::ScalableTag<float>;
using Vec = hn::Vec<Tag>;

/** A control value that changes from sample to sample... */
struct Ramped
{
    const float* values;
    Vec at (Tag d, size_t i) const noexcept { return hn::LoadU (d, values + i); }
};

/** ...or one that holds still for the whole span. */
struct Steady
{
    Vec value;
    Vec at (Tag, size_t) const noexcept { return value; }
};

template <typename Control>
struct SpanControls
{
    Control drive, ceiling, mix, output;
};

/** tanh(a) for a >= 0 is (1 - z) / (1 + z) with z = e^(-2a): one exponential
    and one division, where Highway's Tanh takes expm1 to be exact near 0 at
    the cost of more work. The chain does not need that: near a = 0, 1 - z
    loses relative precision, but never more than an ulp of 1 absolute, far
    inside the chain's budget. 12 to 20 % off the bending curves (see
    docs/engine.md). */
/** Highway's Exp. On the emulated targets its conversion of a NaN to an
    integer is undefined behaviour, so there a NaN argument (from a NaN
    sample or control, whose result is discarded anyway) is taken as 0. */
HWY_INLINE Vec exp (Tag d, Vec x) noexcept
{
   #if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    x = hn::IfThenElseZero (hn::Eq (x, x), x);
   #endif
    return hn::Exp (d, x);
}

HWY_INLINE Vec expOfMinusTwice (Tag d, Vec a) noexcept
{
    return exp (d, hn::Mul (a, hn::Set (d, -2.0f)));
}

HWY_INLINE Vec tanhFromExp (Tag d, Vec z) noexcept
{
    const auto one = hn::Set (d, 1.0f);
    return hn::Div (hn::Sub (one, z), hn::Add (one, z));
}

/** tanh(1.8) and tanh(0.72) made as the curves make their tanh, so that
    "Tube" and "Asym" divide tanh(factor) by itself at u = +-1 and meet the
    ceiling exactly. */
struct CurveConstants
{
    Vec tubeNormaliser, asymNegativeNormaliser;
};

/** The bending curves in two halves around their exponential, so that it can
    run as a stage of its own (see processChannels): the tanh argument's
    magnitude, and what the rest of the curve keeps of u (|u| for "Soft", u
    otherwise). */
template <Curve curve>
HWY_INLINE Vec tanhArgument (Tag d, Vec driven, Vec ceilingGain, Vec& kept) noexcept
{
    const auto u = hn::Div (driven, ceilingGain);

    if constexpr (curve == Curve::soft)
    {
        // Only used above the knee, where the argument is positive.
        kept = hn::Abs (u);
        return hn::Abs (hn::Mul (hn::Sub (kept, hn::Set (d, softKnee)), hn::Set (d, 1.0f / softKneeWidth)));
    }
    else
    {
        // "Asym" below zero is -tanh(-0.72 u) / tanh(0.72): tanh(0.72 |u|)
        // with the sign of u, as "Tube" is tanh(1.8 |u|) with the sign of u.
        kept = u;
        const auto factor = curve == Curve::asym ? hn::IfThenElse (hn::Lt (u, hn::Zero (d)), hn::Set (d, asymNegativeFactor),
                                                                   hn::Set (d, tubeFactor))
                                                 : hn::Set (d, tubeFactor);
        return hn::Mul (factor, hn::Abs (u));
    }
}

/** y for the driven samples d: the curves of ClipCurves.h, given
    z = e^(-2 |argument|) from the stage before. */
template <Curve curve>
HWY_INLINE Vec shape (Tag d, Vec driven, Vec kept, Vec z, Vec ceilingGain, const CurveConstants& constants) noexcept
{
    if constexpr (curve == Curve::hard)
    {
        (void) kept;
        (void) z;
        (void) constants;
        return hn::Min (hn::Max (driven, hn::Neg (ceilingGain)), ceilingGain);
    }
    else if constexpr (curve == Curve::soft)
    {
        // (1 - z) / (1 + z) never passes 1: nor does "Soft" the ceiling.
        (void) constants;
        const auto knee = hn::Set (d, softKnee);
        const auto bent = hn::Add (knee, hn::Mul (hn::Set (d, softKneeWidth), tanhFromExp (d, z)));
        return hn::CopySign (hn::Mul (hn::IfThenElse (hn::Gt (kept, knee), bent, kept), ceilingGain), driven);
    }
    else
    {
        auto normaliser = constants.tubeNormaliser;

        if constexpr (curve == Curve::asym)
            normaliser = hn::IfThenElse (hn::Lt (kept, hn::Zero (d)), constants.asymNegativeNormaliser, normaliser);

        return hn::CopySign (hn::Mul (hn::Div (tanhFromExp (d, z), normaliser), ceilingGain), kept);
    }
}

/** Lanes that hold a finite value: one comparison, where Highway's IsFinite
    takes integer operations on targets without an instruction for it
    (Hard on AVX2 is 15 % faster, see docs/engine.md). */
HWY_INLINE hn::Mask<Tag> isFinite (Tag d, Vec x) noexcept
{
    return hn::Lt (hn::Abs (x), hn::Set (d, std::numeric_limits<float>::infinity()));
}

/** The rest of the chain of ClipCurves.h after the curve (transfer, then
    makeSafe), raising the peaks. */
HWY_INLINE Vec blendAndLimit (Tag d, Vec x, Vec y, Vec mix, Vec outputGain, Vec& inputPeak, Vec& outputPeak) noexcept
{
    inputPeak = hn::Max (inputPeak, hn::IfThenElseZero (isFinite (d, x), hn::Abs (x)));

    const auto out = hn::Mul (hn::Add (hn::Mul (hn::Sub (y, x), mix), x), outputGain);
    const auto limited = hn::Min (hn::Max (out, hn::Set (d, -outputLimit)), hn::Set (d, outputLimit));
    const auto safe = hn::IfThenElseZero (isFinite (d, out), limited);

    outputPeak = hn::Max (outputPeak, hn::Abs (safe));
    return safe;
}

/** Samples processed stage by stage, as one batch. */
constexpr size_t batchSize = 128;

template <Curve curve, typename Control>
void processChannels (const engine::Span& span, const SpanControls<Control>& controls,
                      const CurveConstants& constants, BlockPeaks& peaks) noexcept
{
    const Tag d;
    const auto lanes = hn::Lanes (d);
    const auto numSamples = static_cast<size_t> (span.numSamples);
    auto inputPeak = hn::Zero (d);
    auto outputPeak = hn::Zero (d);

    // numVectors whole vectors at samples, whose control values start at
    // index first. A vector's chain through tanh and a division is long, so
    // each stage runs over the whole batch: the CPU then has many
    // independent vectors in flight instead of waiting on one chain
    // (about twice as fast on AVX-512 and AVX2, see docs/engine.md).
    auto processBatch = [&] (float* samples, size_t first, size_t numVectors)
    {
        HWY_ALIGN float exponentials[batchSize], kept[batchSize];

        if constexpr (curve != Curve::hard)
        {
            for (size_t v = 0, i = 0; v < numVectors; ++v, i += lanes)
            {
                const auto driven = hn::Mul (controls.drive.at (d, first + i), hn::LoadU (d, samples + i));
                auto u = hn::Zero (d);
                hn::Store (tanhArgument<curve> (d, driven, controls.ceiling.at (d, first + i), u), d, exponentials + i);
                hn::Store (u, d, kept + i);
            }

            for (size_t i = 0; i < numVectors * lanes; i += lanes)
                hn::Store (expOfMinusTwice (d, hn::Load (d, exponentials + i)), d, exponentials + i);
        }

        for (size_t v = 0, i = 0; v < numVectors; ++v, i += lanes)
        {
            const auto x = hn::LoadU (d, samples + i);
            const auto ceilingGain = controls.ceiling.at (d, first + i);
            const auto fromStages = [&] (const float* stage) { return curve == Curve::hard ? x : hn::Load (d, stage + i); };
            const auto y = shape<curve> (d, hn::Mul (controls.drive.at (d, first + i), x), fromStages (kept),
                                         fromStages (exponentials), ceilingGain, constants);
            hn::StoreU (blendAndLimit (d, x, y, controls.mix.at (d, first + i), controls.output.at (d, first + i),
                                      inputPeak, outputPeak),
                       d, samples + i);
        }
    };

    for (int ch = 0; ch < span.numChannels; ++ch)
    {
        auto* samples = span.channels[ch] + span.start;
        size_t i = 0;

        for (; i + lanes <= numSamples; )
        {
            const auto numVectors = std::min (batchSize, numSamples - i) / lanes;
            processBatch (samples + i, i, numVectors);
            i += numVectors * lanes;
        }

        // The last, partial vector goes through a zero-padded copy: zeros
        // raise no peak, and nothing past the channel's end is read or written.
        if (const auto rest = numSamples - i; rest > 0)
        {
            HWY_ALIGN float tail[engine::maxLanes] {};
            std::copy (samples + i, samples + numSamples, tail);
            processBatch (tail, i, 1);
            std::copy (tail, tail + rest, samples + i);
        }
    }

    peaks.input = std::max (peaks.input, hn::GetLane (hn::MaxOfLanes (d, inputPeak)));
    peaks.output = std::max (peaks.output, hn::GetLane (hn::MaxOfLanes (d, outputPeak)));
}

template <typename Control>
void processSpan (Curve curve, const engine::Span& span, const SpanControls<Control>& controls,
                  engine::Normalisers& normalisers, BlockPeaks& peaks) noexcept
{
    const Tag d;

    if (normalisers.target != HWY_TARGET)
    {
        normalisers = { HWY_TARGET,
                        hn::GetLane (expOfMinusTwice (d, hn::Set (d, tubeFactor))),
                        hn::GetLane (expOfMinusTwice (d, hn::Set (d, asymNegativeFactor))) };
    }

    const CurveConstants constants { tanhFromExp (d, hn::Set (d, normalisers.tube)),
                                     tanhFromExp (d, hn::Set (d, normalisers.asymNegative)) };

    switch (curve)
    {
        case Curve::soft: processChannels<Curve::soft> (span, controls, constants, peaks); break;
        case Curve::hard: processChannels<Curve::hard> (span, controls, constants, peaks); break;
        case Curve::tube: processChannels<Curve::tube> (span, controls, constants, peaks); break;
        case Curve::asym: processChannels<Curve::asym> (span, controls, constants, peaks); break;
    }
}

/** The span through the chain, with one value of each control per sample
    (ramped), or with the four values at the controls' pointers for all. */
static void ProcessSpan (Curve curve, const engine::Span& span, const engine::Controls& controls, bool ramped,
                  engine::Normalisers& normalisers, BlockPeaks& peaks)
{
    const Tag d;

    if (ramped)
        processSpan<Ramped> (curve, span, { { controls.driveGain }, { controls.ceilingGain }, { controls.mix }, { controls.outputGain } },
                             normalisers, peaks);
    else
        processSpan<Steady> (curve, span, { { hn::Set (d, *controls.driveGain) }, { hn::Set (d, *controls.ceilingGain) },
                                            { hn::Set (d, *controls.mix) }, { hn::Set (d, *controls.outputGain) } },
                             normalisers, peaks);
}

/** The high part of a float, at most 12 significant bits; the rest is the
    low part. Products of such parts are exact (Veltkamp's split). */
constexpr float highPart (float x) noexcept
{
    const auto scaled = x * 4097.0f; // 2^12 + 1
    return scaled - (scaled - x);
}

HWY_INLINE Vec highPart (Tag d, Vec x) noexcept
{
    const auto scaled = hn::Mul (x, hn::Set (d, 4097.0f));
    return hn::Sub (scaled, hn::Sub (scaled, x));
}

/** In place, decibelsToGain of ClipCurves.h for each value, within one ulp
    of std::pow. The exponent t = dB * 0.05 is rounded to float as there.
    e^(t ln 10) must then not round t ln 10 to float, which alone would cost
    up to 3 ulps at 24 dB: the product's rounding error, exact with a fused
    multiply-subtract or else by Dekker's method, and the part of ln 10
    beyond a float correct the exponential. (The same in double costs a third
    more of a ramping block on AVX-512 and AVX2, and still more where vectors
    hold two doubles, see docs/engine.md.) */
static void DecibelsToGains (float* values, int numValues)
{
    const Tag d;
    constexpr double ln10 = 2.302585092994045684;
    constexpr auto ln10Float = static_cast<float> (ln10);
    const auto ln10Rest = hn::Set (d, static_cast<float> (ln10 - static_cast<double> (ln10Float)));

    auto convert = [&] (const Vec decibels)
    {
        const auto t = hn::Mul (decibels, hn::Set (d, 0.05f));
        const auto exponent = hn::Mul (t, hn::Set (d, ln10Float));

       #if HWY_NATIVE_FMA
        // One fused multiply-subtract gives the rounding error exactly.
        const auto roundingError = hn::MulSub (t, hn::Set (d, ln10Float), exponent);
       #else
        constexpr auto ln10HighPart = highPart (ln10Float);
        const auto ln10High = hn::Set (d, ln10HighPart);
        const auto ln10Low = hn::Set (d, ln10Float - ln10HighPart);
        const auto tHigh = highPart (d, t);
        const auto tLow = hn::Sub (t, tHigh);
        const auto roundingError = hn::Add (hn::Add (hn::Add (hn::Sub (hn::Mul (tHigh, ln10High), exponent), hn::Mul (tHigh, ln10Low)),
                                                     hn::Mul (tLow, ln10High)),
                                            hn::Mul (tLow, ln10Low));
       #endif
        const auto correction = hn::Add (roundingError, hn::Mul (t, ln10Rest));

        const auto gain = exp (d, exponent);
        return hn::IfThenElseZero (hn::Gt (decibels, hn::Set (d, decibelFloor)), hn::Add (gain, hn::Mul (gain, correction)));
    };

    const auto lanes = static_cast<int> (hn::Lanes (d));
    int i = 0;

    for (; i + lanes <= numValues; i += lanes)
        hn::StoreU (convert (hn::LoadU (d, values + i)), d, values + i);

    if (i < numValues)
    {
        HWY_ALIGN float tail[engine::maxLanes] {};
        std::copy (values + i, values + numValues, tail);
        hn::Store (convert (hn::Load (d, tail)), d, tail);
        std::copy (tail, tail + (numValues - i), values + i);
    }
}

static const char* TargetName()
{
    return hwy::TargetName (HWY_TARGET);
}

// The entry points above are static, for this file's dispatch tables only,
// and not noexcept only because Highway's dispatch table cannot hold
// noexcept functions; none of them throws.

} // namespace velmora::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmora
{
HWY_EXPORT (ProcessSpan);
HWY_EXPORT (DecibelsToGains);
HWY_EXPORT (TargetName);

void ClipEngine::decibelsToGains (float* values, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (DecibelsToGains) (values, numValues);
}

const char* ClipEngine::targetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

namespace
{
/** One chunk of a control's values, readable a whole vector past its end. */
struct ControlChunk
{
    HWY_ALIGN float values[ClipEngine::chunkSize + engine::maxLanes];

    void padFrom (int length) noexcept
    {
        std::fill (values + length, values + length + engine::maxLanes, values[length - 1]);
    }
};

} // namespace

BlockPeaks ClipEngine::process (float* const* channels, int numChannels, int numSamples,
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
        ControlChunk driveGain, ceilingGain, mixValue, outputGain;

        const auto driveMoves = drive.isSmoothing();
        const auto ceilingMoves = ceiling.isSmoothing();
        const auto outputMoves = output.isSmoothing();

        Smoother::fillTogether<4> ({ &drive, &ceiling, &mix, &output },
                                   { driveGain.values, ceilingGain.values, mixValue.values, outputGain.values }, length);

        // A moving control's decibels are converted in bulk; one at rest
        // repeats the gain it came to rest with.
        auto toGains = [length] (ControlChunk& chunk, bool moves, const Smoother& smoother, GainOfDecibels& gainOf)
        {
            if (moves)
                decibelsToGains (chunk.values, length);
            else
                std::fill (chunk.values, chunk.values + length, gainOf (smoother.getTargetValue()));
        };

        toGains (driveGain, driveMoves, drive, driveGainOf);
        toGains (ceilingGain, ceilingMoves, ceiling, ceilingGainOf);
        toGains (outputGain, outputMoves, output, outputGainOf);

        for (auto* chunk : { &driveGain, &ceilingGain, &mixValue, &outputGain })
            chunk->padFrom (length);

        HWY_DYNAMIC_DISPATCH (ProcessSpan) (curve, { channels, numChannels, done, length },
                                            { driveGain.values, ceilingGain.values, mixValue.values, outputGain.values },
                                            true, normalisers, peaks);
        done += length;
    }

    if (done < numSamples)
    {
        // Nothing ramps for the rest of the block: every step would return the target.
        const auto driveGain = driveGainOf (drive.getTargetValue());
        const auto ceilingGain = ceilingGainOf (ceiling.getTargetValue());
        const auto mixValue = mix.getTargetValue();
        const auto outputGain = outputGainOf (output.getTargetValue());

        HWY_DYNAMIC_DISPATCH (ProcessSpan) (curve, { channels, numChannels, done, numSamples - done },
                                            { &driveGain, &ceilingGain, &mixValue, &outputGain }, false, normalisers, peaks);
    }

    return peaks;
}

} // namespace velmora
#endif // HWY_ONCE
