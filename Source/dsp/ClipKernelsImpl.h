// The body of one flavour of the clipping kernels. No include guard on
// purpose: ClipKernels.cpp includes this once per instruction set, each time
// inside its own namespace and with these set:
//   VELMORA_KERNEL_BYTES       vector width in bytes (16 or 32)
//   VELMORA_KERNEL_ATTRIBUTES  function attributes that select the instruction set
//   VELMORA_KERNEL_FMA         1 where fused multiply-add may be used explicitly
//
// Everything here has internal linkage, so no instruction-set-specific copy of
// a function can be picked up by code that runs on the baseline path.
//
// The arithmetic mirrors the scalar chain in ClipCurves.h operation by
// operation; only tanh and the power of ten are approximations of their own,
// within about 1.5 ulp of the exact values (the C library's are within about
// 2 ulp). The file is compiled with -ffp-contract=off, so every rounding below
// is the one written down.

#define VELMORA_INLINE static inline __attribute__ ((always_inline)) VELMORA_KERNEL_ATTRIBUTES
#define VELMORA_ENTRY static VELMORA_KERNEL_ATTRIBUTES

typedef float vfloat __attribute__ ((vector_size (VELMORA_KERNEL_BYTES)));
typedef std::int32_t vint __attribute__ ((vector_size (VELMORA_KERNEL_BYTES)));
typedef std::uint32_t vuint __attribute__ ((vector_size (VELMORA_KERNEL_BYTES)));

constexpr int lanes = VELMORA_KERNEL_BYTES / (int) sizeof (float);
static_assert (maxLanes % lanes == 0);

//==============================================================================
// value - 0 rather than 0 + value, which would turn -0 into +0.
VELMORA_INLINE vfloat splat (float value) noexcept   { return value - vfloat {}; }
VELMORA_INLINE vint splatInt (std::int32_t value) noexcept { return vint {} + value; }

VELMORA_INLINE vfloat load (const float* source) noexcept
{
    vfloat v;
    __builtin_memcpy (&v, source, sizeof (v));
    return v;
}

VELMORA_INLINE void store (float* destination, vfloat v) noexcept
{
    __builtin_memcpy (destination, &v, sizeof (v));
}

VELMORA_INLINE vfloat select (vint mask, vfloat whenTrue, vfloat whenFalse) noexcept
{
    return (vfloat) ((mask & (vint) whenTrue) | (~mask & (vint) whenFalse));
}

/** select() between two constants, given whenTrue ^ whenFalse: an and and an
    xor instead of three operations, which counts where there is no blend
    instruction. */
VELMORA_INLINE vfloat selectConstant (vint mask, vint bitsThatDiffer, vfloat whenFalse) noexcept
{
    return (vfloat) ((mask & bitsThatDiffer) ^ (vint) whenFalse);
}

VELMORA_INLINE vint bitsThatDiffer (vfloat a, vfloat b) noexcept { return (vint) a ^ (vint) b; }

VELMORA_INLINE vint signBit() noexcept { return (vint) splat (-0.0f); }

VELMORA_INLINE vfloat magnitude (vfloat v) noexcept { return (vfloat) ((vint) v & ~signBit()); }

/** A non-negative magnitude given the sign of another value, as std::copysign. */
VELMORA_INLINE vfloat withSignOf (vfloat nonNegativeMagnitude, vfloat sign) noexcept
{
    return (vfloat) ((vint) nonNegativeMagnitude | ((vint) sign & signBit()));
}

// maxps/minps return their second operand when either is NaN; every call
// below relies on that or sees no NaN.
VELMORA_INLINE vfloat maximum (vfloat a, vfloat b) noexcept
{
#if VELMORA_X86 && VELMORA_KERNEL_BYTES == 32
    return _mm256_max_ps (a, b);
#elif VELMORA_X86
    return _mm_max_ps (a, b);
#else
    return select (a > b, a, b);
#endif
}

VELMORA_INLINE vfloat minimum (vfloat a, vfloat b) noexcept
{
#if VELMORA_X86 && VELMORA_KERNEL_BYTES == 32
    return _mm256_min_ps (a, b);
#elif VELMORA_X86
    return _mm_min_ps (a, b);
#else
    return select (a < b, a, b);
#endif
}

VELMORA_INLINE vfloat multiplyAdd (vfloat a, vfloat b, vfloat c) noexcept
{
#if VELMORA_KERNEL_FMA
    return _mm256_fmadd_ps (a, b, c);
#else
    return a * b + c;
#endif
}

/** Splits x into n + f with n the nearest integer (|x| < 2^22): adding 1.5 * 2^23
    pushes the fraction out, and leaves n in the low bits of the sum, from
    which 2^n is built without a conversion. */
struct IntegerPart
{
    vfloat value;      // n as a float
    vfloat powerOfTwo; // 2^n, for n in -126 ... 127
};

VELMORA_INLINE IntegerPart integerPart (vfloat x) noexcept
{
    const auto shifter = splat (12582912.0f);
    const auto shifted = x + shifter;
    return { shifted - shifter, (vfloat) (((vint) shifted << 23) + splatInt (127 << 23)) };
}

VELMORA_INLINE float largestLane (vfloat v) noexcept
{
    auto largest = v[0];

    for (int lane = 1; lane < lanes; ++lane)
        largest = v[lane] > largest ? v[lane] : largest;

    return largest;
}

/** Horner's scheme over coefficients listed from the highest degree down, as
    KernelCoefficients.h lists them: one multiply-add per coefficient. */
template <size_t numCoefficients>
VELMORA_INLINE vfloat polynomial (const float (&c)[numCoefficients], vfloat x) noexcept
{
    auto p = splat (c[0]);

    for (size_t k = 1; k < numCoefficients; ++k)
        p = multiplyAdd (p, x, splat (c[k]));

    return p;
}

//==============================================================================
/** e^x for x in -18.2 ... 10.5: Cody-Waite reduction by ln 2, then 1 + r + r^2 P(r)
    with P a quartic fitted to e^r on |r| <= ln(2) / 2 (within 1.1e-8; the
    coefficients come from KernelCoefficients.h). */
VELMORA_INLINE vfloat expForTanh (vfloat x) noexcept
{
    const auto n = integerPart (x * splat (coefficients::inverseLnTwo));
    auto r = multiplyAdd (n.value, splat (-coefficients::lnTwoHigh), x);   // n * ln2 (high part) is exact
    r = multiplyAdd (n.value, splat (-coefficients::lnTwoLow), r);

    auto p = polynomial (coefficients::expRemainderPolynomial, r);
    p = multiplyAdd (p, r * r, r) + splat (1.0f);

    return p * n.powerOfTwo;
}

/** tanh(a) = numerator / denominator for a >= -5.25, as (1 - e^-2a) / (1 + e^-2a).
    Near 0 the numerator loses its relative precision, not its absolute one
    (1 - z is exact for z >= 0.5): the error stays below 1e-7, which is all
    that the chain's absolute tolerance asks of it. The caller divides, so that
    it can fold other factors into the one division. From a = 9.1 on, float
    tanh is 1 and so is this quotient. */
struct Quotient
{
    vfloat numerator, denominator;
};

/** The tanh argument a as the exponent -2a of e^-2a. Doubling is exact, so
    the kernels fold the -2 into the factors that make the argument. */
constexpr float tanhSaturation = 9.1f;

VELMORA_INLINE vfloat tanhExponentialOfExponent (vfloat minusTwoA) noexcept
{
    return expForTanh (maximum (minusTwoA, splat (-2.0f * tanhSaturation)));
}

VELMORA_INLINE vfloat tanhExponential (vfloat a) noexcept
{
    return tanhExponentialOfExponent (splat (-2.0f) * a);
}

VELMORA_INLINE Quotient tanhFromExponential (vfloat z) noexcept
{
    return { splat (1.0f) - z, splat (1.0f) + z };
}

VELMORA_INLINE Quotient tanhOfNonNegative (vfloat a) noexcept
{
    return tanhFromExponential (tanhExponential (a));
}

/** m / c for m >= 0, rounded as the division rounds, given r = 1 / c correctly
    rounded. With FMA this is Markstein's correction: the residual m - q c is
    exact, and one more step gives the correctly rounded quotient without the
    long wait for a divider. m must be finite. */
VELMORA_INLINE vfloat divide (vfloat m, vfloat c, vfloat reciprocalOfC) noexcept
{
#if VELMORA_KERNEL_FMA
    const auto q = m * reciprocalOfC;
    return _mm256_fmadd_ps (_mm256_fnmadd_ps (q, c, m), reciprocalOfC, q);
#else
    (void) reciprocalOfC;
    return m / c;
#endif
}

/** 10^t, within about 1 ulp, for t up to 38; Cody-Waite reduction by log10(2). */
VELMORA_INLINE vfloat powerOfTen (vfloat t) noexcept
{
    // Above 10^38 the exponent bits would overflow. Below -5 (-100 dB) the
    // caller gives 0 instead, so no lower limit is needed.
    t = minimum (t, splat (38.0f));

    const auto n = integerPart (t * splat (coefficients::inverseLog10Two));
    auto x = multiplyAdd (n.value, splat (-coefficients::log10TwoHigh), t);   // exact product
    x = multiplyAdd (n.value, splat (-coefficients::log10TwoLow), x);

    auto p = polynomial (coefficients::powerOfTenPolynomial, x);
    p = multiplyAdd (x, p, splat (1.0f));

    return p * n.powerOfTwo;
}

/** Markstein's division needs 1 / ceilingGain; without FMA the kernels
    divide, and the reciprocals are neither read nor worth computing. */
constexpr bool readsCeilingReciprocal = VELMORA_KERNEL_FMA != 0;

//==============================================================================
struct CurveConstants
{
    vfloat tubeNumerator, tubeDenominator, asymNegativeNumerator, asymNegativeDenominator;

    // For "Asym": what tells its two halves' constants apart.
    vint factorDifference, numeratorDifference, denominatorDifference;
};

/** The control values of the lanes that start at sample i: the same for every
    sample, or read from the ramps. */
struct ControlSource
{
    vfloat driveGain, ceilingGain, ceilingReciprocal, mix, outputGain;
    const ControlRamps* ramps;
};

struct Controls
{
    vfloat driveGain, ceilingGain, ceilingReciprocal, mix, outputGain;
};

template <bool ramped>
VELMORA_INLINE Controls controlsAt (const ControlSource& source, int i) noexcept
{
    if constexpr (ramped)
        return { load (source.ramps->driveGain + i), load (source.ramps->ceilingGain + i),
                 readsCeilingReciprocal ? load (source.ramps->ceilingReciprocal + i) : vfloat {},
                 load (source.ramps->mix + i), load (source.ramps->outputGain + i) };
    else
        return { source.driveGain, source.ceilingGain, source.ceilingReciprocal, source.mix, source.outputGain };
}

/** |u| = |d| / ceilingGain. Beyond 1e30 every curve is flat, so the driven
    magnitude is limited there first: that keeps an overflowed d (from a huge
    but finite input) finite, as the division-free quotient needs. */
VELMORA_INLINE vfloat relativeMagnitude (vfloat d, const Controls& c) noexcept
{
    return divide (minimum (magnitude (d), splat (1.0e30f)), c.ceilingGain, c.ceilingReciprocal);
}

/** -2 times the tanh argument of the curve, from a = |u| and the sign of d
    (which is the sign of u, as the ceiling gain is positive). */
template <Curve curve>
VELMORA_INLINE vfloat tanhExponent (vfloat a, vfloat d, const CurveConstants& k) noexcept
{
    if constexpr (curve == Curve::soft)
    {
        (void) d; (void) k;
        return (a - splat (softKnee)) * splat (-2.0f * (1.0f / softKneeWidth));
    }
    else if constexpr (curve == Curve::asym)
        return selectConstant (d >= splat (0.0f), k.factorDifference, splat (-2.0f * asymNegativeFactor)) * a;
    else
    {
        (void) d; (void) k;
        return splat (-2.0f * tubeFactor) * a;
    }
}

/** "Hard": d limited to +-ceilingGain. A NaN d gives -ceilingGain here, but
    its x makes the output NaN, and then 0. */
VELMORA_INLINE vfloat clamp (vfloat d, const Controls& c) noexcept
{
    return minimum (maximum (d, -c.ceilingGain), c.ceilingGain);
}

/** A bending curve of ClipCurves.h, given a = |u|, tanh of the curve's
    argument and x. Only the sign of u = driveGain * x / ceilingGain matters
    beyond a, and with positive gains that is the sign of x, -0 included. */
template <Curve curve>
VELMORA_INLINE vfloat shape (vfloat x, vfloat a, const Quotient& t, const Controls& c, const CurveConstants& k) noexcept
{
    static_assert (curve != Curve::hard);

    if constexpr (curve == Curve::soft)
    {
        (void) k;
        // Past the knee the bend lies below a (tanh s < s), before it above
        // (tanh s > s for s < 0), so the smaller of the two is the curve on
        // both sides; at the knee itself they agree to within rounding. With
        // tanh <= 1 the fused knee + width * tanh stays <= 0.84 + 0.16000003 = 1 exactly.
        const auto bent = minimum (a, multiplyAdd (splat (softKneeWidth), t.numerator / t.denominator, splat (softKnee)));
        return withSignOf (bent * c.ceilingGain, x);
    }
    else
    {
        // "Tube" is odd; "Asym" is "Tube" for u >= 0 (-0 included) and
        // -tanh(0.72 |u|) / tanh(0.72) below: one tanh serves both halves.
        auto normaliserNumerator = k.tubeNumerator;
        auto normaliserDenominator = k.tubeDenominator;

        if constexpr (curve == Curve::asym)
        {
            const auto upperHalf = x >= splat (0.0f);
            normaliserNumerator = selectConstant (upperHalf, k.numeratorDifference, k.asymNegativeNumerator);
            normaliserDenominator = selectConstant (upperHalf, k.denominatorDifference, k.asymNegativeDenominator);
        }

        // tanh(f a) / tanh(f) as (n / d) / (N / D) = (n D) / (d N): at u = +-1 both
        // products are the same two factors, so the ratio is exactly 1.
        const auto ratio = (t.numerator * normaliserDenominator) / (t.denominator * normaliserNumerator);
        return withSignOf (ratio * c.ceilingGain, x);
    }
}

/** Blend, output gain, the non-finite rule and the output limit. */
VELMORA_INLINE vfloat finish (vfloat x, vfloat y, const Controls& c, vfloat& outputPeak) noexcept
{
    auto out = multiplyAdd (y - x, c.mix, x) * c.outputGain;

    out = select (magnitude (out) < splat (__builtin_inff()), out, splat (0.0f));
    out = minimum (maximum (out, splat (-outputLimit)), splat (outputLimit));

    outputPeak = maximum (outputPeak, magnitude (out));
    return out;
}

VELMORA_INLINE void raiseInputPeak (vfloat x, vfloat& inputPeak) noexcept
{
    // A NaN compares false, so non-finite input never reaches the meter.
    const auto m = magnitude (x);
    inputPeak = maximum (inputPeak, select (m < splat (__builtin_inff()), m, splat (0.0f)));
}

/** Samples handled stage by stage: each stage is a short loop over the batch,
    so that the processor overlaps many independent vectors of one stage
    instead of waiting on the long chain of a single vector. The loops are
    kept rolled: unrolled, the vectors in flight outnumber the registers and
    the spills cost more than the loop. */
constexpr int batchSize = 64;
#define VELMORA_ROLLED _Pragma ("GCC unroll 1")
constexpr int vectorsPerBatch = batchSize / lanes;

/** The vectors of a batch: where each lives, and the index of its first
    sample in the ramps. A whole batch of one channel is consecutive vectors;
    what is left over may gather vectors from several channels, so that the
    two channels of a short stereo block fill one batch between them and keep
    as many vectors in flight as a long block. */
struct ConsecutiveVectors
{
    float* samples;
    int rampStart;

    static constexpr int numVectors = vectorsPerBatch;
    float* vector (int v) const noexcept { return samples + v * lanes; }
    int rampIndex (int v) const noexcept { return rampStart + v * lanes; }
};

struct GatheredVectors
{
    float* samples[vectorsPerBatch];
    int rampIndices[vectorsPerBatch];
    int numVectors = 0;

    float* vector (int v) const noexcept { return samples[v]; }
    int rampIndex (int v) const noexcept { return rampIndices[v]; }
};

template <Curve curve, bool ramped, typename Batch>
VELMORA_INLINE void processBatch (const Batch& batch, const ControlSource& source,
                                  const CurveConstants& k, vfloat& inputPeak, vfloat& outputPeak) noexcept
{
    const auto numVectors = batch.numVectors;

    if constexpr (curve == Curve::hard)
    {
        VELMORA_ROLLED
        for (int v = 0; v < numVectors; ++v)
        {
            const auto c = controlsAt<ramped> (source, batch.rampIndex (v));
            const auto x = load (batch.vector (v));
            raiseInputPeak (x, inputPeak);
            store (batch.vector (v), finish (x, clamp (c.driveGain * x, c), c, outputPeak));
        }
    }
    else
    {
        float relative[batchSize], exponent[batchSize], exponential[batchSize];

        VELMORA_ROLLED
        for (int v = 0; v < numVectors; ++v)
        {
            const auto i = v * lanes;
            const auto c = controlsAt<ramped> (source, batch.rampIndex (v));
            const auto x = load (batch.vector (v));
            raiseInputPeak (x, inputPeak);
            const auto d = c.driveGain * x;
            const auto a = relativeMagnitude (d, c);
            store (relative + i, a);
            store (exponent + i, tanhExponent<curve> (a, d, k));
        }

        VELMORA_ROLLED
        for (int v = 0; v < numVectors; ++v)
        {
            const auto i = v * lanes;
            store (exponential + i, tanhExponentialOfExponent (load (exponent + i)));
        }

        VELMORA_ROLLED
        for (int v = 0; v < numVectors; ++v)
        {
            const auto i = v * lanes;
            const auto c = controlsAt<ramped> (source, batch.rampIndex (v));
            const auto x = load (batch.vector (v));
            const auto t = tanhFromExponential (load (exponential + i));
            store (batch.vector (v), finish (x, shape<curve> (x, load (relative + i), t, c, k), c, outputPeak));
        }
    }
}

template <Curve curve, bool ramped>
VELMORA_INLINE void processChannels (const ChannelSpan& span, const ControlSource& source,
                                     const Normalisers& normalisers, BlockPeaks& peaks) noexcept
{
    const auto tubeNumerator = splat (normalisers.tubeNumerator), tubeDenominator = splat (normalisers.tubeDenominator);
    const auto asymNegativeNumerator = splat (normalisers.asymNegativeNumerator);
    const auto asymNegativeDenominator = splat (normalisers.asymNegativeDenominator);
    const CurveConstants k { tubeNumerator, tubeDenominator, asymNegativeNumerator, asymNegativeDenominator,
                             bitsThatDiffer (splat (-2.0f * tubeFactor), splat (-2.0f * asymNegativeFactor)),
                             bitsThatDiffer (tubeNumerator, asymNegativeNumerator),
                             bitsThatDiffer (tubeDenominator, asymNegativeDenominator) };
    auto inputPeak = splat (peaks.input);
    auto outputPeak = splat (peaks.output);

    // Whole batches of each channel, then the whole vectors left over, from
    // every channel together.
    const auto wholeBatchSamples = span.numSamples / batchSize * batchSize;
    const auto wholeVectorSamples = span.numSamples / lanes * lanes;
    GatheredVectors batch;

    for (int ch = 0; ch < span.numChannels; ++ch)
    {
        auto* samples = span.channels[ch] + span.start;

        for (int i = 0; i < wholeBatchSamples; i += batchSize)
            processBatch<curve, ramped> (ConsecutiveVectors { samples + i, i }, source, k, inputPeak, outputPeak);

        for (int i = wholeBatchSamples; i < wholeVectorSamples; i += lanes)
        {
            batch.samples[batch.numVectors] = samples + i;
            batch.rampIndices[batch.numVectors] = i;

            if (++batch.numVectors == vectorsPerBatch)
            {
                processBatch<curve, ramped> (batch, source, k, inputPeak, outputPeak);
                batch.numVectors = 0;
            }
        }
    }

    if (batch.numVectors > 0)
        processBatch<curve, ramped> (batch, source, k, inputPeak, outputPeak);

    // The last few samples of each channel go through a zero-padded vector,
    // as many channels to a batch as fit; zeros raise no peak.
    if (const auto remaining = span.numSamples - wholeVectorSamples; remaining > 0)
    {
        float tails[vectorsPerBatch][lanes] = {};

        for (int first = 0; first < span.numChannels; first += vectorsPerBatch)
        {
            batch.numVectors = std::min (vectorsPerBatch, span.numChannels - first);

            for (int v = 0; v < batch.numVectors; ++v)
            {
                __builtin_memcpy (tails[v], span.channels[first + v] + span.start + wholeVectorSamples, sizeof (float) * (size_t) remaining);
                batch.samples[v] = tails[v];
                batch.rampIndices[v] = wholeVectorSamples;
            }

            processBatch<curve, ramped> (batch, source, k, inputPeak, outputPeak);

            for (int v = 0; v < batch.numVectors; ++v)
                __builtin_memcpy (span.channels[first + v] + span.start + wholeVectorSamples, tails[v], sizeof (float) * (size_t) remaining);
        }
    }

    peaks.input = largestLane (inputPeak);
    peaks.output = largestLane (outputPeak);
}

/** The curve chosen at run time, turned into the template argument of the chain. */
template <bool ramped>
VELMORA_INLINE void processCurve (Curve curve, const ChannelSpan& span, const ControlSource& source,
                                  const Normalisers& normalisers, BlockPeaks& peaks) noexcept
{
    switch (curve)
    {
        case Curve::soft: return processChannels<Curve::soft, ramped> (span, source, normalisers, peaks);
        case Curve::hard: return processChannels<Curve::hard, ramped> (span, source, normalisers, peaks);
        case Curve::tube: return processChannels<Curve::tube, ramped> (span, source, normalisers, peaks);
        case Curve::asym: return processChannels<Curve::asym, ramped> (span, source, normalisers, peaks);
    }
}

//==============================================================================
VELMORA_ENTRY void processConstant (Curve curve, const ChannelSpan& span, const ConstantControls& c,
                                    const Normalisers& normalisers, BlockPeaks& peaks) noexcept
{
    const ControlSource source { splat (c.driveGain), splat (c.ceilingGain), splat (c.ceilingReciprocal),
                                 splat (c.mix), splat (c.outputGain), nullptr };
    processCurve<false> (curve, span, source, normalisers, peaks);
}

VELMORA_ENTRY void processRamped (Curve curve, const ChannelSpan& span, const ControlRamps& ramps,
                                  const Normalisers& normalisers, BlockPeaks& peaks) noexcept
{
    const ControlSource source { {}, {}, {}, {}, {}, &ramps };
    processCurve<true> (curve, span, source, normalisers, peaks);
}

/** juce::Decibels::decibelsToGain: 10^(dB * 0.05) above -100 dB, 0 at or below it and for NaN. */
VELMORA_INLINE vfloat gainOfDecibels (vfloat decibels) noexcept
{
    return select (decibels > splat (-100.0f), powerOfTen (decibels * splat (0.05f)), splat (0.0f));
}

VELMORA_ENTRY void decibelsToGain (float* values, int numValues) noexcept
{
    int i = 0;

    for (; i + lanes <= numValues; i += lanes)
        store (values + i, gainOfDecibels (load (values + i)));

    if (const auto remaining = numValues - i; remaining > 0)
    {
        float tail[lanes] = {};
        __builtin_memcpy (tail, values + i, sizeof (float) * (size_t) remaining);
        store (tail, gainOfDecibels (load (tail)));
        __builtin_memcpy (values + i, tail, sizeof (float) * (size_t) remaining);
    }
}

/** gains[j] = toGain (the decibel value with the bit pattern firstBits + j * increment),
    for j < count, a vector at a time. toGain is a function object whose call
    operator carries this flavour's attributes (a lambda's would not). */
template <typename ToGain>
VELMORA_INLINE void convertRun (float* gains, int count, std::uint32_t firstBits, std::int32_t increment, ToGain toGain) noexcept
{
    vuint bits {}; // every lane is set below; the braces keep clang from doubting it
    for (int lane = 0; lane < lanes; ++lane)
        bits[lane] = firstBits + (std::uint32_t) lane * (std::uint32_t) increment;

    const auto stride = (std::uint32_t) lanes * (std::uint32_t) increment;
    int i = 0;

    for (; i + lanes <= count; i += lanes, bits += stride)
        store (gains + i, toGain ((vfloat) bits));

    if (const auto remaining = count - i; remaining > 0)
    {
        const auto tail = toGain ((vfloat) bits);
        __builtin_memcpy (gains + i, &tail, sizeof (float) * (size_t) remaining);
    }
}

struct FullConversion
{
    VELMORA_KERNEL_ATTRIBUTES vfloat operator() (vfloat decibels) const noexcept { return gainOfDecibels (decibels); }
};

/** 10^t near the grid point centre: high + low is 10^centre, c1 ... c4 the
    cubic of gainStepCubic scaled by it, lowest degree first. */
struct GainPiece
{
    vfloat centre, high, low, c1, c2, c3, c4;
};

VELMORA_INLINE GainPiece gainPieceAt (int gridIndex) noexcept
{
    const auto gain = gainGrid.gains[gridIndex + gainGridHalfSize];
    const auto high = (float) gain;

    return { splat ((float) (gridIndex * gainGridStep)), splat (high), splat ((float) (gain - (double) high)),
             splat ((float) (gain * gainStepCubic[3])), splat ((float) (gain * gainStepCubic[2])),
             splat ((float) (gain * gainStepCubic[1])), splat ((float) (gain * gainStepCubic[0])) };
}

struct PieceConversion
{
    GainPiece piece;

    VELMORA_KERNEL_ATTRIBUTES vfloat operator() (vfloat decibels) const noexcept
    {
        // The same rounded t as the scalar chain's dB * 0.05f; d is small.
        const auto d = decibels * splat (0.05f) - piece.centre;
        auto q = multiplyAdd (piece.c4, d, piece.c3);
        q = multiplyAdd (q, d, piece.c2);
        q = multiplyAdd (q, d, piece.c1);
        return piece.high + multiplyAdd (q, d, piece.low);
    }
};

VELMORA_ENTRY void decibelRunToGain (float* gains, int numValues, std::uint32_t startBits, std::int32_t increment) noexcept
{
    const auto bitsOfValue = [=] (int k) { return startBits + (std::uint32_t) (k + 1) * (std::uint32_t) increment; };
    const auto valueAt = [&] (int k)
    {
        float value;
        const auto bits = bitsOfValue (k);
        __builtin_memcpy (&value, &bits, sizeof (value));
        return value;
    };

    // Inside a run consecutive values are the same whole number of ulps apart,
    // so this difference is exact: the run is a straight line in t.
    const auto tStep = numValues > 1 ? ((double) valueAt (1) - (double) valueAt (0)) * (double) 0.05f : 0.0;
    const auto direction = tStep > 0.0 ? 1.0 : (tStep < 0.0 ? -1.0 : 0.0);
    const auto stepsPerGridStep = ! exactlyEqual (tStep, 0.0) ? gainGridStep / std::abs (tStep) : 0.0;

    int i = 0;

    while (i < numValues)
    {
        const auto remaining = numValues - i;
        const auto t = (double) (valueAt (i) * 0.05f);

        // Beyond the grid (or a value that is not a number): the full conversion.
        if (! (std::abs (t) < (gainGridHalfSize - 2) * gainGridStep))
            return convertRun (gains + i, remaining, bitsOfValue (i), increment, FullConversion {});

        // The grid point just ahead of t, so that the piece can run from up to
        // gainGridReach steps behind it to (less some slack for the rounding
        // of t) as many past it.
        const auto gridIndex = (int) std::floor (t / gainGridStep + (gainGridReach - 0.5) * direction + 0.5);
        const auto behind = direction * (t - gridIndex * gainGridStep) / gainGridStep;
        auto count = remaining;

        if (! exactlyEqual (direction, 0.0))
        {
            const auto reach = (gainGridReach - 0.05 - behind) * stepsPerGridStep + 1.0;

            if (reach < (double) remaining)
                count = (int) (reach / lanes) * lanes;

            // A ramp too steep for a piece to fill one vector.
            if (count == 0)
                return convertRun (gains + i, remaining, bitsOfValue (i), increment, FullConversion {});
        }

        convertRun (gains + i, count, bitsOfValue (i), increment, PieceConversion { gainPieceAt (gridIndex) });
        i += count;
    }
}

VELMORA_ENTRY void reciprocals (const float* values, float* result, int numValues) noexcept
{
    for (int i = 0; i < numValues; i += lanes)
        store (result + i, splat (1.0f) / load (values + i));
}

VELMORA_ENTRY Normalisers normalisers() noexcept
{
    const auto tube = tanhOfNonNegative (splat (tubeFactor));
    const auto asymNegative = tanhOfNonNegative (splat (asymNegativeFactor));
    return { tube.numerator[0], tube.denominator[0], asymNegative.numerator[0], asymNegative.denominator[0] };
}

const KernelSet kernelSet { &decibelsToGain, &decibelRunToGain, readsCeilingReciprocal ? &reciprocals : nullptr,
                           &normalisers, &processConstant, &processRamped };

#undef VELMORA_INLINE
#undef VELMORA_ENTRY
#undef VELMORA_ROLLED
#undef VELMORA_KERNEL_BYTES
#undef VELMORA_KERNEL_ATTRIBUTES
#undef VELMORA_KERNEL_FMA
