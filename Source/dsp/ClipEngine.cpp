// Highway compiles this file once per instruction set: foreach_target.h
// includes it again for each target, and the code between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE lands in that target's
// namespace. What follows HWY_ONCE exists once and dispatches at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/ClipEngine.cpp"
#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "ClipEngine.h"

#include <algorithm>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace velmora::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using Tag = hn::ScalableTag<float>;
using Vec = hn::Vec<Tag>;

/** e^f for |f| <= ln 2 / 2, times 2^n for a whole n from -124 to 127: the
    core of Highway's Exp (its polynomial, one ulp) without its guards for
    the whole float range, which the engine's bounded arguments do not need. */
HWY_INLINE Vec expOfReduced (Tag d, Vec f, Vec nPlusShifter) noexcept
{
    const hn::RebindToUnsigned<Tag> du; // wrapping arithmetic on the bits

    // e^f = 1 + f + f^2 (k0 + k1 f + ... + k5 f^5), by Estrin's scheme.
    const auto f2 = hn::Mul (f, f);
    const auto low = hn::MulAdd (hn::MulAdd (hn::Set (d, 0.00833336077630519866943359f), f, hn::Set (d, 0.0416664853692054748535156f)), f2,
                                 hn::MulAdd (hn::Set (d, 0.166666671633720397949219f), f, hn::Set (d, 0.5f)));
    const auto high = hn::MulAdd (hn::Set (d, 0.000198527617612853646278381f), f, hn::Set (d, 0.00139304355252534151077271f));
    const auto ef = hn::Add (hn::MulAdd (hn::MulAdd (high, hn::Mul (f2, f2), low), f2, f), hn::Set (d, 1.0f));

    // Times 2^n: n sits in the low mantissa bits of n + roundingShifter
    // (cheaper than a conversion to int on x86); shifted into the exponent
    // field, it leaves the shifter's bits behind.
    return hn::BitCast (d, hn::Add (hn::BitCast (du, ef), hn::ShiftLeft<23> (hn::BitCast (du, nPlusShifter))));
}

/** e^x for x <= 0, with Highway's reduction by ln 2 in two parts. */
HWY_INLINE Vec expOfNegative (Tag d, Vec x) noexcept
{
    x = hn::Max (x, hn::Set (d, -86.0f));
    const auto shifted = hn::MulAdd (x, hn::Set (d, 1.442695040888963407f), hn::Set (d, roundingShifter));
    const auto n = hn::Sub (shifted, hn::Set (d, roundingShifter));
    return expOfReduced (d, hn::MulAdd (n, hn::Set (d, -1.428606765330187045e-6f), hn::MulAdd (n, hn::Set (d, -0.693145751953125f), x)),
                         shifted);
}

/** tanh(a) for a >= 0 is (1 - z) / (1 + z) with z = e^(-2a): near 0 it loses
    relative precision that Highway's Tanh (from expm1) keeps, but never more
    than an ulp of 1 absolute, far inside the chain's budget. */
HWY_INLINE Vec tanhFromExp (Tag d, Vec z) noexcept
{
    const auto one = hn::Set (d, 1.0f);
    return hn::Div (hn::Sub (one, z), hn::Add (one, z));
}

/** tanh(1.8) and tanh(0.72) made as the curves make their tanh: at u = +-1,
    "Tube" and "Asym" meet the ceiling up to the rounding of the folded scale. */
HWY_INLINE float tanhOf (Tag d, float a) noexcept { return hn::GetLane (tanhFromExp (d, expOfNegative (d, hn::Set (d, -2.0f * a)))); }

/** One run of samples: numSamples of each channel, from index start on. */
struct Span { float* const* channels; int numChannels, start, numSamples; };

/** A span's control values: one per sample when ramped, else one for all. */
struct SpanControls { const float *driveGain, *ceilingGain, *inverseCeiling, *mix, *outputGain; };

/** What turns tanh into "Tube"'s and "Asym"'s y: the ceiling over the
    normaliser when the ceiling holds still, else the normaliser's reciprocal
    (times each sample's ceiling). */
struct CurveScales { float tube, asymNegative; };

template <bool ramped>
HWY_INLINE Vec controlAt (Tag d, const float* control, size_t i) noexcept
{
    if constexpr (ramped) return hn::LoadU (d, control + i);
    else return (void) i, hn::Set (d, *control);
}

/** The bending curves in two halves around their exponential, a stage of its
    own (processBatch): -2 |tanh's argument|, the exponent of z (doubling is
    exact), and what the rest keeps of u (|u| for "Soft", else u). u comes
    from the ceiling's reciprocal: no division. */
template <Curve curve>
HWY_INLINE Vec tanhArgument (Tag d, Vec driven, Vec inverseCeiling, Vec& kept) noexcept
{
    const auto u = hn::Mul (driven, inverseCeiling);

    if constexpr (curve == Curve::soft)
    {
        // Only used above the knee, where the argument is positive.
        kept = hn::Abs (u);
        return hn::Mul (hn::Abs (hn::Sub (kept, hn::Set (d, softKnee))), hn::Set (d, -2.0f * (1.0f / softKneeWidth)));
    }
    else
    {
        // "Asym" below zero is -tanh(-0.72 u) / tanh(0.72): tanh(0.72 |u|)
        // with the sign of u, as "Tube" is tanh(1.8 |u|) with the sign of u.
        kept = u;
        const auto factor = curve == Curve::asym ? hn::IfThenElse (hn::Lt (u, hn::Zero (d)), hn::Set (d, -2.0f * asymNegativeFactor),
                                                                   hn::Set (d, -2.0f * tubeFactor))
                                                 : hn::Set (d, -2.0f * tubeFactor);
        return hn::Mul (factor, hn::Abs (u));
    }
}

/** y for the driven samples: the curves of ClipCurves.h, given
    z = e^(-2 |argument|) from the stage before and, for "Tube" and "Asym",
    the scale that folds the normaliser and the ceiling into one factor. */
template <Curve curve>
HWY_INLINE Vec shape (Tag d, Vec x, Vec driven, Vec kept, Vec z, Vec ceilingGain, Vec scale) noexcept
{
    if constexpr (curve == Curve::hard)
        return hn::Min (hn::Max (driven, hn::Neg (ceilingGain)), ceilingGain);

    if constexpr (curve == Curve::soft)
    {
        // (1 - z) / (1 + z) never passes 1: nor does "Soft" the ceiling. The
        // drive gain is never negative: d has the sign of x.
        const auto knee = hn::Set (d, softKnee);
        const auto bent = hn::Add (knee, hn::Mul (hn::Set (d, softKneeWidth), tanhFromExp (d, z)));
        return hn::CopySign (hn::Mul (hn::IfThenElse (hn::Gt (kept, knee), bent, kept), ceilingGain), x);
    }

    return hn::CopySign (hn::Mul (tanhFromExp (d, z), scale), kept);
}

/** Lanes that hold a finite value: one comparison, where Highway's IsFinite
    takes integer operations on targets without an instruction for it. */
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

/** Samples whose control values are stepped and converted in one go. */
constexpr int chunkSize = 256;

/** Samples processed stage by stage, as one batch: a whole number of vectors
    of any width up to this. */
constexpr size_t batchSize = HWY_MAX (128, hn::MaxLanes (Tag()));

/** numVectors whole vectors at samples, whose controls start at index first.
    Each stage runs over the whole batch: the CPU then has many independent
    vectors in flight instead of waiting on one long chain through tanh. */
template <Curve curve, bool ramped>
HWY_INLINE void processBatch (Tag d, float* samples, size_t first, size_t numVectors, const SpanControls& controls,
                              const CurveScales& scales, Vec& inputPeak, Vec& outputPeak) noexcept
{
    const auto lanes = hn::Lanes (d);
    HWY_ALIGN float exponentials[batchSize], kept[batchSize];

    if constexpr (curve != Curve::hard)
    {
        for (size_t i = 0; i < numVectors * lanes; i += lanes)
        {
            const auto driven = hn::Mul (controlAt<ramped> (d, controls.driveGain, first + i), hn::LoadU (d, samples + i));
            auto u = hn::Zero (d);
            const auto argument = tanhArgument<curve> (d, driven, controlAt<ramped> (d, controls.inverseCeiling, first + i), u);
            hn::Store (argument, d, exponentials + i);
            hn::Store (u, d, kept + i);
        }

        for (size_t i = 0; i < numVectors * lanes; i += lanes)
            hn::Store (expOfNegative (d, hn::Load (d, exponentials + i)), d, exponentials + i);
    }

    for (size_t i = 0; i < numVectors * lanes; i += lanes)
    {
        const auto x = hn::LoadU (d, samples + i);
        const auto ceilingGain = controlAt<ramped> (d, controls.ceilingGain, first + i);
        auto keptOfU = x, z = x, scale = hn::Set (d, scales.tube); // "Hard" needs none of them

        if constexpr (curve != Curve::hard)
        {
            keptOfU = hn::Load (d, kept + i);
            z = hn::Load (d, exponentials + i);
        }

        if constexpr (curve == Curve::asym)
            scale = hn::IfThenElse (hn::Lt (keptOfU, hn::Zero (d)), hn::Set (d, scales.asymNegative), scale);
        if constexpr (ramped)
            scale = hn::Mul (ceilingGain, scale);

        const auto y = shape<curve> (d, x, hn::Mul (controlAt<ramped> (d, controls.driveGain, first + i), x), keptOfU, z,
                                     ceilingGain, scale);
        hn::StoreU (blendAndLimit (d, x, y, controlAt<ramped> (d, controls.mix, first + i),
                                   controlAt<ramped> (d, controls.outputGain, first + i), inputPeak, outputPeak),
                    d, samples + i);
    }
}

template <Curve curve, bool ramped>
void processChannels (Tag d, const Span& span, const SpanControls& controls, const CurveScales& scales,
                      Vec& inputPeak, Vec& outputPeak) noexcept
{
    const auto lanes = hn::Lanes (d);
    const auto numSamples = static_cast<size_t> (span.numSamples);

    for (int ch = 0; ch < span.numChannels; ++ch)
    {
        auto* samples = span.channels[ch] + span.start;
        size_t i = 0;

        for (; i + lanes <= numSamples; )
        {
            const auto numVectors = std::min (batchSize, numSamples - i) / lanes;
            processBatch<curve, ramped> (d, samples + i, i, numVectors, controls, scales, inputPeak, outputPeak);
            i += numVectors * lanes;
        }

        // The last, partial vector goes through a zero-padded copy: zeros
        // raise no peak, and nothing past the channel's end is read or written.
        if (const auto rest = numSamples - i; rest > 0)
        {
            HWY_ALIGN float tail[hn::MaxLanes (Tag())] {};
            std::copy (samples + i, samples + numSamples, tail);
            processBatch<curve, ramped> (d, tail, i, 1, controls, scales, inputPeak, outputPeak);
            std::copy (tail, tail + rest, samples + i);
        }
    }
}

template <bool ramped>
void processSpan (Tag d, Curve curve, const Span& span, const SpanControls& controls, const CurveScales& scales,
                  Vec& inputPeak, Vec& outputPeak) noexcept
{
    // A switch, not a table of pointers: each case inlines its channels' loop.
    switch (curve)
    {
        case Curve::soft: processChannels<Curve::soft, ramped> (d, span, controls, scales, inputPeak, outputPeak); break;
        case Curve::hard: processChannels<Curve::hard, ramped> (d, span, controls, scales, inputPeak, outputPeak); break;
        case Curve::tube: processChannels<Curve::tube, ramped> (d, span, controls, scales, inputPeak, outputPeak); break;
        case Curve::asym: processChannels<Curve::asym, ramped> (d, span, controls, scales, inputPeak, outputPeak); break;
    }
}

/** values[i] = ramp.getNextValue() for numValues values: the ramp's exact
    runs as whole vectors of start + k * increment (k counted in floats,
    exact far beyond any run), the steps between runs one at a time. Writes
    nothing past numValues. */
void fillRamp (Tag d, LinearRamp& ramp, float* values, int numValues) noexcept
{
    const auto lanes = static_cast<int> (hn::Lanes (d));
    int i = 0;

    while (i < numValues && ramp.isSmoothing())
    {
        const auto run = ramp.exactRun (numValues - i);

        if (run.length == 0)
        {
            values[i++] = ramp.getNextValue();
            continue;
        }

        // k from the loop's counter, not by adding up: no chain from one vector to the next.
        int j = 0;
        for (; j + lanes <= run.length; j += lanes)
            hn::StoreU (hn::MulAdd (hn::Add (hn::Iota (d, 1.0f), hn::Set (d, static_cast<float> (j))), hn::Set (d, run.increment),
                                    hn::Set (d, run.start)),
                        d, values + i + j);

        for (; j < run.length; ++j)
            values[i + j] = run.start + static_cast<float> (j + 1) * run.increment;

        ramp.skip (run);
        i += run.length;
    }

    // An idle ramp's every step returns its target.
    std::fill (values + i, values + numValues, ramp.getTargetValue());
}

/** The high part of a float, at most 12 significant bits; the rest is the
    low part. Products of such parts are exact (Veltkamp's split, 2^12 + 1). */
constexpr float highPart (float x) noexcept { return x * 4097.0f - (x * 4097.0f - x); }
HWY_INLINE Vec highPart (Tag d, Vec x) noexcept { const auto scaled = hn::Mul (x, hn::Set (d, 4097.0f)); return hn::Sub (scaled, hn::Sub (scaled, x)); }

/** decibelsToGain of ClipCurves.h, within one ulp of std::pow: t = dB * 0.05
    rounded to float as there, then 10^t = 2^(t log2 10), where rounding
    t log2 10 to float alone would cost up to 3 ulps at 24 dB: its rounding
    error (one fused multiply-subtract, or Dekker's method) and the part of
    log2 10 beyond a float go into the reduced argument. */
HWY_INLINE Vec gainsOfDecibels (Tag d, Vec decibels) noexcept
{
    constexpr double log2Of10 = 3.32192809488736234787;
    constexpr auto log2Of10Float = static_cast<float> (log2Of10);
    const auto log2Of10Rest = hn::Set (d, static_cast<float> (log2Of10 - static_cast<double> (log2Of10Float)));

    const auto t = hn::Mul (decibels, hn::Set (d, 0.05f));
    const auto exponent = hn::Mul (t, hn::Set (d, log2Of10Float));

   #if HWY_NATIVE_FMA
    const auto roundingError = hn::MulSub (t, hn::Set (d, log2Of10Float), exponent);
   #else
    constexpr auto log2Of10High = highPart (log2Of10Float);
    const auto high = hn::Set (d, log2Of10High);
    const auto low = hn::Set (d, log2Of10Float - log2Of10High);
    const auto tHigh = highPart (d, t);
    const auto tLow = hn::Sub (t, tHigh);
    const auto roundingError = hn::Add (hn::Add (hn::Add (hn::Sub (hn::Mul (tHigh, high), exponent), hn::Mul (tHigh, low)),
                                                 hn::Mul (tLow, high)),
                                        hn::Mul (tLow, low));
   #endif

    const auto shifted = hn::Add (exponent, hn::Set (d, roundingShifter));
    const auto fraction = hn::Add (hn::Sub (exponent, hn::Sub (shifted, hn::Set (d, roundingShifter))),
                                   hn::MulAdd (t, log2Of10Rest, roundingError));
    const auto gain = expOfReduced (d, hn::Mul (fraction, hn::Set (d, 0.693147180559945309f)), shifted);
    return hn::IfThenElseZero (hn::Gt (decibels, hn::Set (d, decibelFloor)), gain);
}

static void DecibelsToGains (float* values, int numValues)
{
    const Tag d;
    const auto lanes = static_cast<int> (hn::Lanes (d));
    int i = 0;

    for (; i + lanes <= numValues; i += lanes)
        hn::StoreU (gainsOfDecibels (d, hn::LoadU (d, values + i)), d, values + i);

    if (i < numValues)
    {
        HWY_ALIGN float tail[hn::MaxLanes (Tag())] {};
        std::copy (values + i, values + numValues, tail);
        hn::Store (gainsOfDecibels (d, hn::Load (d, tail)), d, tail);
        std::copy (tail, tail + (numValues - i), values + i);
    }
}

static void FillRamp (LinearRamp& ramp, float* values, int numValues) { fillRamp (Tag(), ramp, values, numValues); }

/** One block: while any control moves, chunks of samples whose control values
    are stepped and converted first, a vector at a time; then the rest of the
    block with every control at rest. */
static BlockPeaks ProcessBlock (float* const* channels, int numChannels, int numSamples, Curve curve,
                                const ClipEngine::Smoothers& smoothers, engine::RestingGains& resting)
{
    const Tag d;
    const auto lanes = static_cast<int> (hn::Lanes (d));
    auto inputPeak = hn::Zero (d), outputPeak = hn::Zero (d);
    auto& [drive, ceiling, mix, output] = smoothers;
    const auto normalisers = curve == Curve::tube || curve == Curve::asym
                               ? CurveNormalisers { tanhOf (d, tubeFactor), tanhOf (d, asymNegativeFactor) } : CurveNormalisers { 1.0f, 1.0f };

    int done = 0;

    while (done < numSamples && (drive.isSmoothing() || ceiling.isSmoothing() || mix.isSmoothing() || output.isSmoothing()))
    {
        // Readable one vector past the chunk, so that a channel's last,
        // partial vector reads its controls whole.
        constexpr auto capacity = static_cast<size_t> (chunkSize) + hn::MaxLanes (Tag());
        HWY_ALIGN float driveGain[capacity], ceilingGain[capacity], inverseCeiling[capacity], mixValue[capacity], outputGain[capacity];
        const auto length = std::min (chunkSize, numSamples - done);
        const auto padded = length + lanes;

        // A moving control is stepped and converted in bulk; one at rest
        // repeats the gain it came to rest with.
        auto stepped = [&] (LinearRamp& ramp, float* values)
        {
            fillRamp (d, ramp, values, length);
            std::fill (values + length, values + padded, values[length - 1]);
        };

        auto gains = [&] (LinearRamp& ramp, engine::GainOfDecibels& restingGain, float* values)
        {
            if (! ramp.isSmoothing())
                return (void) std::fill (values, values + padded, restingGain (ramp.getTargetValue()));

            stepped (ramp, values);
            for (int i = 0; i < length; i += lanes)
                hn::Store (gainsOfDecibels (d, hn::Load (d, values + i)), d, values + i);
        };

        const auto ceilingMoves = ceiling.isSmoothing();
        gains (drive, resting.drive, driveGain);
        gains (ceiling, resting.ceiling, ceilingGain);
        gains (output, resting.output, outputGain);
        stepped (mix, mixValue);

        // u without a division: a moving ceiling's reciprocal from the CPU's
        // estimate (8 to 14 bits) refined twice by Newton's method.
        if (! ceilingMoves)
            std::fill (inverseCeiling, inverseCeiling + padded, 1.0f / ceilingGain[0]);
        else if (curve != Curve::hard)
            for (int i = 0; i < length; i += lanes)
            {
                const auto c = hn::Load (d, ceilingGain + i), one = hn::Set (d, 1.0f);
                auto r = hn::ApproximateReciprocal (c);
                r = hn::MulAdd (r, hn::NegMulAdd (c, r, one), r);
                hn::Store (hn::MulAdd (r, hn::NegMulAdd (c, r, one), r), d, inverseCeiling + i);
            }

        processSpan<true> (d, curve, { channels, numChannels, done, length },
                           { driveGain, ceilingGain, inverseCeiling, mixValue, outputGain },
                           { 1.0f / normalisers.tube, 1.0f / normalisers.asymNegative }, inputPeak, outputPeak);
        done += length;
    }

    if (done < numSamples)
    {
        // Nothing ramps for the rest of the block: every step would return the target.
        const auto driveGain = resting.drive (drive.getTargetValue());
        const auto ceilingGain = resting.ceiling (ceiling.getTargetValue());
        const auto inverseCeiling = 1.0f / ceilingGain;
        const auto mixValue = mix.getTargetValue();
        const auto outputGain = resting.output (output.getTargetValue());

        processSpan<false> (d, curve, { channels, numChannels, done, numSamples - done },
                            { &driveGain, &ceilingGain, &inverseCeiling, &mixValue, &outputGain },
                            { ceilingGain / normalisers.tube, ceilingGain / normalisers.asymNegative }, inputPeak, outputPeak);
    }

    return { hn::GetLane (hn::MaxOfLanes (d, inputPeak)), hn::GetLane (hn::MaxOfLanes (d, outputPeak)) };
}


static const char* TargetName() { return hwy::TargetName (HWY_TARGET); }

// The entry points above are static, for this file's dispatch tables only,
// and not noexcept only because Highway's dispatch table cannot hold
// noexcept functions; none of them throws.

} // namespace velmora::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velmora
{
HWY_EXPORT (ProcessBlock);
HWY_EXPORT (DecibelsToGains);
HWY_EXPORT (FillRamp);
HWY_EXPORT (TargetName);

BlockPeaks ClipEngine::process (float* const* channels, int numChannels, int numSamples,
                                Curve curve, const Smoothers& smoothers) noexcept
{
    if (numSamples <= 0)
        return {};

    return HWY_DYNAMIC_DISPATCH (ProcessBlock) (channels, numChannels, numSamples, curve, smoothers, restingGains);
}

void ClipEngine::decibelsToGains (float* values, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (DecibelsToGains) (values, numValues);
}

void ClipEngine::fillRamp (LinearRamp& ramp, float* values, int numValues) noexcept
{
    HWY_DYNAMIC_DISPATCH (FillRamp) (ramp, values, numValues);
}

const char* ClipEngine::targetName() noexcept
{
    return HWY_DYNAMIC_DISPATCH (TargetName)();
}

} // namespace velmora
#endif // HWY_ONCE
