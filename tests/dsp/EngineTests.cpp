#include "ChainSettings.h"
#include "dsp/ClipEngine.h"
#include "dsp/LinearRamp.h"

#include <gtest/gtest.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

/*  The vectorised engine against the straightforward chain it replaced: per
    sample, one getNextValue of each smoother, three decibel conversions with
    std::pow, and the curve with std::tanh, one channel after the other. Every
    output must stay within 1e-6 of it, and the properties that the chain has
    exactly must stay exact, on every Highway target that this CPU runs (each
    suite runs once per target, Highway's own way: the test's parameter is
    the target that dispatch may choose).

    JUCE-free, like the engine. The ramps' getNextValue, which the reference
    chain steps, matches juce::SmoothedValue bit for bit (RampTests.cpp).
*/
namespace
{
using velmora::ClipEngine;
using velmora::Curve;
using velmora::LinearRamp;
using velmora::test::Settings;

constexpr float tolerance = 1.0e-6f;
constexpr double sampleRate = 48000.0;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quietNaN = std::numeric_limits<float>::quiet_NaN();

const Curve allCurves[] { Curve::soft, Curve::hard, Curve::tube, Curve::asym };

/** The four smoothers of a processor, with its ramp length. The engine fills
    its ramps in runs; the reference chain steps its own one value at a time. */
struct Ramps
{
    LinearRamp drive, ceiling, mix, output;

    explicit Ramps (const Settings& s)
    {
        for (auto* smoother : { &drive, &ceiling, &mix, &output })
            smoother->reset (sampleRate, 0.025);

        drive.setCurrentAndTargetValue (s.drive);
        ceiling.setCurrentAndTargetValue (s.ceiling);
        mix.setCurrentAndTargetValue (s.mix);
        output.setCurrentAndTargetValue (s.output);
    }

    void setTargets (const Settings& s)
    {
        drive.setTargetValue (s.drive);
        ceiling.setTargetValue (s.ceiling);
        mix.setTargetValue (s.mix);
        output.setTargetValue (s.output);
    }

    ClipEngine::Smoothers refs() { return { drive, ceiling, mix, output }; }
};

using ReferenceRamps = Ramps;

using velmora::test::referenceGain;

/** The chain exactly as processBlock ran it before the engine existed. */
velmora::BlockPeaks referenceBlock (std::vector<std::vector<float>>& channels, int numSamples, Curve curve, ReferenceRamps& ramps)
{
    velmora::BlockPeaks peaks;
    const velmora::CurveNormalisers norm { std::tanh (1.8f), std::tanh (0.72f) };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto driveGain   = referenceGain (ramps.drive.getNextValue());
        const auto ceilingGain = referenceGain (ramps.ceiling.getNextValue());
        const auto mix         = ramps.mix.getNextValue();
        const auto outputGain  = referenceGain (ramps.output.getNextValue());

        for (auto& channel : channels)
        {
            const auto x = channel[(size_t) i];

            if (std::isfinite (x))
                peaks.input = std::max (peaks.input, std::abs (x));

            const auto d = driveGain * x;
            const auto u = d / ceilingGain;
            float y = 0.0f;

            switch (curve)
            {
                case Curve::soft:
                {
                    auto a = std::abs (u);
                    if (a > 0.84f)
                        a = 0.84f + (1.0f - 0.84f) * std::tanh ((a - 0.84f) / (1.0f - 0.84f));
                    y = std::copysign (a * ceilingGain, d);
                    break;
                }
                case Curve::hard: y = d < -ceilingGain ? -ceilingGain : (d > ceilingGain ? ceilingGain : d); break;
                case Curve::tube: y = std::tanh (1.8f * u) / norm.tube * ceilingGain; break;
                case Curve::asym: y = u >= 0.0f ? std::tanh (1.8f * u) / norm.tube * ceilingGain
                                                : -std::tanh (-0.72f * u) / norm.asymNegative * ceilingGain; break;
            }

            auto out = ((y - x) * mix + x) * outputGain;
            out = std::isfinite (out) ? std::clamp (out, -4.0f, 4.0f) : 0.0f;
            channel[(size_t) i] = out;
            peaks.output = std::max (peaks.output, std::abs (out));
        }
    }

    return peaks;
}

std::vector<float*> pointers (std::vector<std::vector<float>>& channels)
{
    std::vector<float*> result;
    for (auto& channel : channels)
        result.push_back (channel.data());
    return result;
}

/** Inputs from far below the knee to far past the limit, positive and negative. */
std::vector<float> sweep (int numSamples, float peak, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> jitter (-0.01f, 0.01f);
    std::vector<float> samples ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = peak * (2.0f * (float) i / (float) std::max (numSamples - 1, 1) - 1.0f) + jitter (random);

    return samples;
}

//==============================================================================
class EngineMatchesReference : public hwy::TestWithParamTarget
{
protected:
    /** Runs consecutive blocks through engine and reference from the same
        start, changing targets before each block as given, and compares
        samples, peaks and the smoothers' states after every block. */
    void compare (Curve curve, int numChannels, const std::vector<int>& blockSizes,
                  const Settings& start, const std::vector<Settings>& targets, float inputPeak, unsigned seed)
    {
        ClipEngine engine;
        Ramps engineRamps (start);
        ReferenceRamps referenceRamps (start);

        for (size_t b = 0; b < blockSizes.size(); ++b)
        {
            const auto n = blockSizes[b];
            std::vector<std::vector<float>> input;
            for (int ch = 0; ch < numChannels; ++ch)
                input.push_back (sweep (n, inputPeak, seed + (unsigned) (b * 7 + (size_t) ch)));

            if (! targets.empty())
            {
                engineRamps.setTargets (targets[b % targets.size()]);
                referenceRamps.setTargets (targets[b % targets.size()]);
            }

            auto fast = input;
            auto expected = input;
            const auto fastPeaks = engine.process (pointers (fast).data(), numChannels, n, curve, engineRamps.refs());
            const auto expectedPeaks = referenceBlock (expected, n, curve, referenceRamps);

            float worst = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    worst = std::max (worst, std::abs (fast[(size_t) ch][(size_t) i] - expected[(size_t) ch][(size_t) i]));

            SCOPED_TRACE (testing::Message() << "curve " << (int) curve << ", " << numChannels << " channel(s), block "
                                             << b << " of " << n << " samples");
            ASSERT_LE (worst, tolerance);
            EXPECT_EQ (fastPeaks.input, expectedPeaks.input);
            EXPECT_NEAR (fastPeaks.output, expectedPeaks.output, tolerance);

            for (auto [a, r] : { std::pair { &engineRamps.drive, &referenceRamps.drive },
                                 std::pair { &engineRamps.ceiling, &referenceRamps.ceiling },
                                 std::pair { &engineRamps.mix, &referenceRamps.mix },
                                 std::pair { &engineRamps.output, &referenceRamps.output } })
            {
                EXPECT_EQ (a->getCurrentValue(), r->getCurrentValue());
                EXPECT_EQ (a->getTargetValue(), r->getTargetValue());
                EXPECT_EQ (a->isSmoothing(), r->isSmoothing());
            }
        }
    }
};

TEST_P (EngineMatchesReference, IdleOverAGridOfSettings)
{
    for (auto curve : allCurves)
        for (float drive : { 0.0f, 6.0f, 12.0f, 24.0f })
            for (float ceiling : { -12.0f, -6.0f, -1.0f, 0.0f })
                for (float mix : { 0.0f, 0.3f, 1.0f })
                    for (float output : { -18.0f, 0.0f, 6.0f })
                        for (int channels : { 1, 2 })
                            compare (curve, channels, { 517 }, { drive, ceiling, mix, output }, {}, 4.0f, 11);
}

TEST_P (EngineMatchesReference, OddBlockSizesAndHugeInputs)
{
    const std::vector<int> sizes { 1, 3, 17, 63, 64, 65, 255, 256, 257, 513, 4099 };

    for (auto curve : allCurves)
        for (float peak : { 1.0f, 40.0f, 1.0e6f })
            compare (curve, 2, sizes, { 9.0f, -4.5f, 0.7f, 3.0f }, {}, peak, 5);
}

/** Finite inputs at the edges of what a float holds, and right at the points
    where the curves change shape, against the per-sample chain of
    ClipCurves.h itself: huge values overflow d or u there, tiny ones are
    subnormal, and the shortcuts of the engine (a limited |d|, quotients
    from reciprocals, tanh from exp) must not show in the output. */
TEST_P (EngineMatchesReference, FiniteExtremesMatchTheScalarChain)
{
    constexpr auto largest = std::numeric_limits<float>::max();
    constexpr auto smallestSubnormal = std::numeric_limits<float>::denorm_min();

    // Idle at the corners of the controls' ranges (and a mix just short of
    // fully wet, where the blend cancels least exactly), and all four ramping.
    struct Case { Settings start, target; };
    std::vector<Case> cases { { { 0, -12, 0.2f, -18 }, { 24, 0, 1, 6 } }, { { 24, 0, 1, 6 }, { 6, -1, 0.5f, 0 } } };

    for (float drive : { 0.0f, 6.0f, 24.0f })
        for (float ceiling : { -12.0f, 0.0f })
            for (float mix : { 0.0f, 0.5f, 0.999f, 1.0f })
                for (float output : { -18.0f, 0.0f, 6.0f })
                    cases.push_back ({ { drive, ceiling, mix, output }, { drive, ceiling, mix, output } });

    for (const auto& c : cases)
    {
        // Per setting: the ceiling and the knee as inputs, one ulp either side,
        // given the drive that the block starts with; then one value in every
        // binade from the smallest subnormal up to 4, and from 2^26 up to the
        // largest float. In between, a mix near 1 makes the output the small
        // difference of large terms, where any last-bit difference of tanh
        // shows as an ulp of x; beyond 2^26 the blend cancels or limits
        // exactly, so only a wrong shape (a NaN, an overflow) could show.
        const auto ceilingInput = referenceGain (c.start.ceiling) / referenceGain (c.start.drive);
        std::vector<float> extremes { 1.0e30f, 3.0e38f, largest, 1.0e20f, 9.9e29f / referenceGain (c.start.drive),
                                      1.01e30f / referenceGain (c.start.drive), 1.0e-40f, smallestSubnormal,
                                      std::numeric_limits<float>::min(), 0.0f };

        for (const auto edge : { ceilingInput, velmora::softKnee * ceilingInput })
            for (const auto x : { std::nextafter (edge, 0.0f), edge, std::nextafter (edge, infinity) })
                extremes.push_back (x);

        for (int exponent = -149; exponent <= 127; ++exponent)
            if (exponent < 2 || exponent >= 26)
                extremes.push_back (std::ldexp (1.37f, exponent));

        // Both signs, repeated over a block long enough for whole batches, a
        // tail and, when ramping, a ramp still moving at the end.
        std::vector<float> input;
        for (int i = 0; input.size() < 613; ++i)
            for (const auto x : extremes)
                input.push_back (i % 2 == 0 ? x : -x);

        for (auto curve : allCurves)
        {
            SCOPED_TRACE (testing::Message() << "curve " << (int) curve << ", from " << c.start.drive << ", " << c.start.ceiling
                                             << ", " << c.start.mix << ", " << c.start.output << " to " << c.target.drive
                                             << ", " << c.target.ceiling << ", " << c.target.mix << ", " << c.target.output);

            ClipEngine engine;
            Ramps engineRamps (c.start);
            ReferenceRamps referenceRamps (c.start);
            engineRamps.setTargets (c.target);
            referenceRamps.setTargets (c.target);

            auto fast = input;
            float* channel = fast.data();
            const auto peaks = engine.process (&channel, 1, (int) fast.size(), curve, engineRamps.refs());

            const auto norm = velmora::CurveNormalisers::compute();
            velmora::BlockPeaks expectedPeaks;

            for (size_t i = 0; i < input.size(); ++i)
            {
                const auto driveGain = referenceGain (referenceRamps.drive.getNextValue());
                const auto ceilingGain = referenceGain (referenceRamps.ceiling.getNextValue());
                const auto mix = referenceRamps.mix.getNextValue();
                const auto outputGain = referenceGain (referenceRamps.output.getNextValue());

                const auto x = input[i];
                const auto expected = velmora::makeSafe (velmora::transfer (curve, x, driveGain, ceilingGain, mix, outputGain, norm));
                expectedPeaks.input = std::max (expectedPeaks.input, std::abs (x));
                expectedPeaks.output = std::max (expectedPeaks.output, std::abs (expected));

                ASSERT_NEAR (fast[i], expected, tolerance) << "input " << x << " at " << i;
            }

            EXPECT_EQ (peaks.input, expectedPeaks.input);
            EXPECT_NEAR (peaks.output, expectedPeaks.output, tolerance);
        }
    }
}

TEST_P (EngineMatchesReference, EveryParameterRamping)
{
    // A new target before every block: each ramp restarts from where it is;
    // the block sizes let ramps end inside blocks and run across them.
    const std::vector<Settings> targets { { 24.0f, -12.0f, 0.0f, 6.0f }, { 3.0f, 0.0f, 1.0f, -18.0f },
                                          { 12.0f, -6.0f, 0.5f, 0.0f }, { 12.01f, -6.0f, 0.501f, -0.01f } };
    const std::vector<int> sizes { 1, 3, 17, 32, 513, 64, 1000, 4096, 7, 2400 };

    for (auto curve : allCurves)
        for (int channels : { 1, 2 })
            compare (curve, channels, sizes, { 0.0f, -1.0f, 1.0f, 0.0f }, targets, 3.0f, 23);
}

TEST_P (EngineMatchesReference, OneParameterRampingAtATime)
{
    for (auto curve : allCurves)
    {
        compare (curve, 2, { 700, 700 }, { 6, -1, 1, 0 }, { { 20, -1, 1, 0 } }, 2.0f, 3);
        compare (curve, 2, { 700, 700 }, { 6, -1, 1, 0 }, { { 6, -11, 1, 0 } }, 2.0f, 3);
        compare (curve, 2, { 700, 700 }, { 6, -1, 1, 0 }, { { 6, -1, 0.2f, 0 } }, 2.0f, 3);
        compare (curve, 2, { 700, 700 }, { 6, -1, 1, 0 }, { { 6, -1, 1, -9 } }, 2.0f, 3);
    }
}

HWY_TARGET_INSTANTIATE_TEST_SUITE_P (EngineMatchesReference);

//==============================================================================
std::int64_t ulpDistance (float a, float b)
{
    std::int32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return std::abs ((std::int64_t) x - (std::int64_t) y);
}

class DecibelConversion : public hwy::TestWithParamTarget {};

TEST_P (DecibelConversion, WithinOneUlpOfThePowerOfTen)
{
    // What a moving control's ramp hands over: from far below the floor,
    // where the gain is 0, past the controls' ranges either way, near 0 dB
    // and at values a ramp lands on exactly; odd lengths for the tails.
    std::mt19937 random (99);
    std::uniform_real_distribution<float> decibels (-130.0f, 60.0f);
    std::uniform_int_distribution<int> length (1, 300);

    for (int trial = 0; trial < 2000; ++trial)
    {
        std::vector<float> values ((size_t) length (random));
        for (auto& v : values)
            v = trial % 5 == 0 ? 0.01f * decibels (random) : decibels (random);

        if (trial == 0)
            values = { -100.0f, std::nextafter (-100.0f, 0.0f), 0.0f, -0.0f, 24.0f, -18.0f, 6.0f, -12.0f, 0.05f };

        auto gains = values;
        ClipEngine::decibelsToGains (gains.data(), (int) gains.size());

        for (size_t k = 0; k < values.size(); ++k)
            ASSERT_LE (ulpDistance (gains[k], referenceGain (values[k])), 1) << values[k] << " dB";
    }
}

HWY_TARGET_INSTANTIATE_TEST_SUITE_P (DecibelConversion);

//==============================================================================
/** The exact properties, on one engine with idle controls. */
class EngineExactly : public hwy::TestWithParamTarget
{
protected:
    std::vector<float> run (Curve curve, const Settings& s, std::vector<float> samples,
                            velmora::BlockPeaks* peaks = nullptr)
    {
        ClipEngine engine;
        Ramps ramps (s);
        float* channel = samples.data();
        const auto result = engine.process (&channel, 1, (int) samples.size(), curve, ramps.refs());
        if (peaks != nullptr)
            *peaks = result;
        return samples;
    }
};

TEST_P (EngineExactly, SoftAndHardNeverPassTheCeiling)
{
    // At 0 dB of drive and |x| <= 1.9 ceilings, x stays within a factor of 2
    // of the shaped value y, where the blend (y - x) + x gives y back without
    // rounding: the output is the curve itself.
    for (auto curve : { Curve::soft, Curve::hard })
        for (float ceiling : { -12.0f, -7.3f, -1.0f, 0.0f })
        {
            const auto c = referenceGain (ceiling);
            const auto out = run (curve, { 0.0f, ceiling, 1.0f, 0.0f }, sweep (20001, 1.9f * c, 1));

            for (auto y : out)
                ASSERT_LE (std::abs (y), c) << "curve " << (int) curve << " ceiling " << ceiling;
        }
}

TEST_P (EngineExactly, SoftReachesTheCeilingExactly)
{
    const auto out = run (Curve::soft, { 0.0f, 0.0f, 1.0f, 0.0f }, { 3.0f, -3.0f, 2.5f, 100.0f });
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[1], -1.0f);
    EXPECT_EQ (out[2], 1.0f);
    EXPECT_EQ (out[3], 1.0f);
}

TEST_P (EngineExactly, TubeAndAsymPassThroughTheCeilingAtPlusMinusOne)
{
    for (float ceiling : { -12.0f, -9.99f, -6.0f, -3.3f, -1.0f, -0.01f, 0.0f })
    {
        const auto c = referenceGain (ceiling);
        const auto tube = run (Curve::tube, { 0.0f, ceiling, 1.0f, 0.0f }, { c, -c });
        const auto asym = run (Curve::asym, { 0.0f, ceiling, 1.0f, 0.0f }, { c, -c });

        EXPECT_EQ (tube[0], c) << ceiling;
        EXPECT_EQ (tube[1], -c) << ceiling;
        EXPECT_EQ (asym[0], c) << ceiling;
        EXPECT_EQ (asym[1], -c) << ceiling;
    }
}

TEST_P (EngineExactly, OddCurvesAreOdd)
{
    for (auto curve : { Curve::soft, Curve::hard, Curve::tube })
        for (float mix : { 0.4f, 1.0f })
        {
            const Settings s { 7.0f, -2.5f, mix, 2.0f };
            const auto positive = sweep (4001, 3.0f, 9);
            auto negative = positive;
            for (auto& x : negative)
                x = -x;

            const auto a = run (curve, s, positive);
            const auto b = run (curve, s, negative);

            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ (a[i], -b[i]) << "curve " << (int) curve << " at " << positive[i];
        }
}

TEST_P (EngineExactly, NonFiniteInputIsSilencedAndNeverMetered)
{
    for (auto curve : allCurves)
        for (float mix : { 0.0f, 0.5f, 1.0f })
        {
            velmora::BlockPeaks peaks;
            const auto out = run (curve, { 6.0f, -1.0f, mix, 6.0f }, { quietNaN, 0.25f, infinity, -infinity, -0.5f }, &peaks);

            EXPECT_EQ (out[0], 0.0f);
            EXPECT_EQ (out[2], 0.0f);
            EXPECT_EQ (out[3], 0.0f);
            EXPECT_EQ (peaks.input, 0.5f) << "curve " << (int) curve;
        }
}

TEST_P (EngineExactly, EverySampleStaysWithinTheOutputLimit)
{
    for (auto curve : allCurves)
    {
        velmora::BlockPeaks peaks;
        const auto out = run (curve, { 24.0f, 0.0f, 0.0f, 6.0f }, { 3.0f, -3.0f, 3.0e38f, -1.0e30f, 1.0f }, &peaks);

        EXPECT_EQ (out[0], 4.0f);
        EXPECT_EQ (out[1], -4.0f);
        EXPECT_EQ (out[3], -4.0f);
        EXPECT_EQ (peaks.output, 4.0f);
    }
}

HWY_TARGET_INSTANTIATE_TEST_SUITE_P (EngineExactly);

/** What the CPU itself reports, asked independently of Highway, so that a
    build that quietly lost its AVX-512 code cannot pass for one that has it. */
bool cpuRunsAvx512()
{
   #if (defined (__x86_64__) || defined (__i386__)) && defined (__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl");
   #else
    return false;
   #endif
}

TEST (EngineDispatch, RunsTheBestTargetThisCpuSupports)
{
    hwy::SetSupportedTargetsForTest (0); // no mock left over: what the CPU really runs
    const auto targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE (targets.empty());

    // Highway lists the targets best first.
    EXPECT_STREQ (ClipEngine::targetName(), hwy::TargetName (targets.front()));

    if (cpuRunsAvx512())
    {
        EXPECT_STREQ (ClipEngine::targetName(), "AVX3");
    }
}

//==============================================================================
TEST (LinearRamp, LengthFromSampleRateIsFloored)
{
    // 44.1 kHz for 25 ms is 1102.5 steps: 1102, as JUCE counts them.
    LinearRamp ramp;
    ramp.reset (44100.0, 0.025);
    ramp.setTargetValue (1.0f);

    int steps = 0;
    while (ramp.isSmoothing())
    {
        ramp.getNextValue();
        ++steps;
    }

    EXPECT_EQ (steps, 1102);
}

TEST (LinearRamp, JumpsWithoutALength)
{
    LinearRamp ramp;
    ramp.setTargetValue (6.0f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 6.0f);
}

} // namespace
