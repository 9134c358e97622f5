#pragma once

#include <algorithm>
#include <cmath>

/*  The four transfer curves of the clipper and the per-sample chain around
    them. The audio path and the editor's transfer plot both use these, so
    what the user sees is exactly what they hear. Everything here is 32-bit
    float, in the order of operations the sound depends on: keep it that way.
*/
namespace velmora
{

enum class Curve : int
{
    soft = 0,
    hard = 1,
    tube = 2,
    asym = 3
};

constexpr int numCurves = 4;

/** |u| up to which "Soft" is a straight line. */
constexpr float softKnee = 0.84f;

/** Computed in single precision on purpose: 0.84f + (1.0f - 0.84f) is exactly
    1.0f, so "Soft" settles exactly on the ceiling. The float nearest 0.16
    would leave it a hair below. */
constexpr float softKneeWidth = 1.0f - softKnee;

constexpr float tubeFactor = 1.8f;
constexpr float asymNegativeFactor = 0.72f;

/** Every written sample stays within +-4 (about +12 dBFS), whatever the settings. */
constexpr float outputLimit = 4.0f;

/** Decibel values at or below this are a gain of 0 (juce::Decibels' default floor). */
constexpr float decibelFloor = -100.0f;

/** 10^(dB / 20) above decibelFloor, 0 at or below it and for NaN. This is
    juce::Decibels::decibelsToGain, operation for operation, so that the engine,
    the editor's plot and the processor agree on every gain while the DSP stays
    free of JUCE. */
inline float decibelsToGain (float decibels) noexcept
{
    return decibels > decibelFloor ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

/** tanh of the curve factors, which scale "Tube" and "Asym" to pass through
    the ceiling at u = +-1. Computed once per block, not per sample. */
struct CurveNormalisers
{
    float tube;
    float asymNegative;

    static CurveNormalisers compute() noexcept
    {
        return { std::tanh (tubeFactor), std::tanh (asymNegativeFactor) };
    }
};

/** 1.5 * 2^23: added to a float below 2^22 in magnitude and taken away
    again, it rounds it to a whole number as the CPU rounds (halves to even);
    in between, that number sits in the low bits of the mantissa. */
constexpr float roundingShifter = 12582912.0f;

/** Maps the raw value of the `mode` parameter to a curve: nearest integer
    (halves to even, as juce::roundToInt does), limited to the four curves. */
inline Curve curveFromModeValue (float modeValue) noexcept
{
    if (std::isnan (modeValue))
        return Curve::soft;

    // Clamped first so that the conversion to int is defined for any value.
    // (std::nearbyint is a library call on baseline x86-64.)
    const auto rounded = static_cast<int> ((std::clamp (modeValue, -1.0f, 8.0f) + roundingShifter) - roundingShifter);
    return static_cast<Curve> (std::clamp (rounded, 0, numCurves - 1));
}

// d is the driven sample, u = d / ceilingGain the same sample relative to the ceiling.

inline float softClip (float d, float u, float ceilingGain) noexcept
{
    auto a = std::abs (u);

    if (a > softKnee)
        a = softKnee + softKneeWidth * std::tanh ((a - softKnee) / softKneeWidth);

    return std::copysign (a * ceilingGain, d);
}

inline float hardClip (float d, float ceilingGain) noexcept
{
    if (d < -ceilingGain) return -ceilingGain;
    if (d > ceilingGain)  return ceilingGain;
    return d;
}

inline float tubeClip (float u, float ceilingGain, const CurveNormalisers& norm) noexcept
{
    return std::tanh (tubeFactor * u) / norm.tube * ceilingGain;
}

inline float asymClip (float u, float ceilingGain, const CurveNormalisers& norm) noexcept
{
    if (u >= 0.0f)
        return tubeClip (u, ceilingGain, norm);

    return -std::tanh (-asymNegativeFactor * u) / norm.asymNegative * ceilingGain;
}

inline float shape (Curve curve, float d, float u, float ceilingGain, const CurveNormalisers& norm) noexcept
{
    switch (curve)
    {
        case Curve::soft: return softClip (d, u, ceilingGain);
        case Curve::hard: return hardClip (d, ceilingGain);
        case Curve::tube: return tubeClip (u, ceilingGain, norm);
        case Curve::asym: return asymClip (u, ceilingGain, norm);
    }

    return d;
}

/** Where a curve starts to bend: the |u| (the driven sample over the ceiling)
    beyond which its gain y / d is more than bendThresholdDb below its gain
    for quiet signals, above and below zero. Below them a curve is heard as a
    gain, not as a shape. */
struct BendPoints
{
    float positive, negative;
};

constexpr float bendThresholdDb = 0.1f;

/** The bend points of a curve, found by bisection on shape() itself, so that
    they move with the curves. The search narrows far below a float's spacing:
    what is left is the rounding of the curve's own float arithmetic, and the
    gain at the point is the threshold to within a few 1e-6 dB. */
inline BendPoints bendPointsOf (Curve curve) noexcept
{
    // Every curve's gain is flat to within far less than the threshold here...
    constexpr double quietU = 1.0e-4;
    // ... and far past it here.
    constexpr double farU = 1.0e3;
    // Each step halves the interval: 80 of them take it from 1000 to below 1e-21.
    constexpr int bisectionSteps = 80;

    const auto normalisers = CurveNormalisers::compute();

    // The curves scale with the ceiling, so at a ceiling gain of 1 the driven
    // sample d and u are the same number.
    const auto gainAt = [&] (double u) noexcept
    {
        const auto x = static_cast<float> (u);
        return static_cast<double> (shape (curve, x, x, 1.0f, normalisers)) / static_cast<double> (x);
    };

    const auto bendPoint = [&] (double sign) noexcept
    {
        const auto quietGain = gainAt (sign * quietU);
        const auto bentGain = quietGain * std::pow (10.0, -bendThresholdDb / 20.0);

        // The gain only falls as |u| grows.
        double low = quietU, high = farU;

        for (int i = 0; i < bisectionSteps; ++i)
        {
            const auto middle = 0.5 * (low + high);
            (gainAt (sign * middle) > bentGain ? low : high) = middle;
        }

        return static_cast<float> (high);
    };

    return { bendPoint (1.0), bendPoint (-1.0) };
}

/** Drive, curve, blend and output gain for one input sample x. The dry term
    is the undriven input, so at mix 0 neither drive nor curve is heard. */
inline float transfer (Curve curve, float x, float driveGain, float ceilingGain,
                       float mix, float outputGain, const CurveNormalisers& norm) noexcept
{
    const auto d = driveGain * x;
    const auto u = d / ceilingGain;
    const auto y = shape (curve, d, u, ceilingGain, norm);
    return ((y - x) * mix + x) * outputGain;
}

/** The last line of defence before a sample reaches the host: a non-finite
    value becomes silence, anything else is limited to +-outputLimit. */
inline float makeSafe (float out) noexcept
{
    if (! std::isfinite (out))
        return 0.0f;

    return std::clamp (out, -outputLimit, outputLimit);
}

} // namespace velmora
