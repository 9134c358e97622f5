#include "ChainSettings.h"
#include "dsp/ClipEngine.h"
#include "dsp/LinearRamp.h"

#include <gtest/gtest.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <random>
#include <vector>

#if defined (__SSE__) || defined (__x86_64__)
 #include <xmmintrin.h>
#endif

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

/** The chain of ClipCurves.h, sample by sample, as processBlock ran it before
    the engine existed: one getNextValue of each smoother, three decibel
    conversions with std::pow, the curve with std::tanh. */
velmora::BlockPeaks referenceBlock (std::vector<std::vector<float>>& channels, int numSamples, Curve curve, ReferenceRamps& ramps)
{
    velmora::BlockPeaks peaks;
    const auto norm = velmora::CurveNormalisers::compute();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto driveGain   = referenceGain (ramps.drive.getNextValue());
        const auto ceilingGain = referenceGain (ramps.ceiling.getNextValue());
        const auto mix         = ramps.mix.getNextValue();
        const auto outputGain  = referenceGain (ramps.output.getNextValue());

        for (auto& channel : channels)
        {
            auto& x = channel[(size_t) i];

            if (std::isfinite (x))
                peaks.input = std::max (peaks.input, std::abs (x));

            x = velmora::makeSafe (velmora::transfer (curve, x, driveGain, ceilingGain, mix, outputGain, norm));
            peaks.output = std::max (peaks.output, std::abs (x));
        }
    }

    return peaks;
}

/** The largest difference from the reference that each target has shown,
    printed when the tests end: the figure that the accuracy budget is about. */
class LargestDifferences : public testing::Environment
{
public:
    static void note (float difference)
    {
        auto& worst = byTarget()[ClipEngine::targetName()];
        worst = std::max (worst, difference);
    }

    void TearDown() override
    {
        for (const auto& [target, worst] : byTarget())
            std::printf ("largest difference from the scalar chain on %s: %.3g\n", target.c_str(), (double) worst);
    }

private:
    static std::map<std::string, float>& byTarget()
    {
        static std::map<std::string, float> worst;
        return worst;
    }
};

[[maybe_unused]] const auto* const largestDifferences = testing::AddGlobalTestEnvironment (new LargestDifferences);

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
            LargestDifferences::note (std::max (worst, std::abs (fastPeaks.output - expectedPeaks.output)));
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

                LargestDifferences::note (std::abs (fast[i] - expected));
                ASSERT_NEAR (fast[i], expected, tolerance) << "input " << x << " at " << i;
            }

            LargestDifferences::note (std::abs (peaks.output - expectedPeaks.output));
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

TEST_P (EngineExactly, TubeAndAsymMeetTheCeilingAtPlusMinusOneWithinAnUlp)
{
    // The engine folds tanh's normaliser and the ceiling into one scale and
    // takes u from the ceiling's reciprocal: at u = +-1 that may land an ulp
    // beside +-ceiling, never further. Every ceiling the parameter can hold.
    for (int hundredths = -1200; hundredths <= 0; ++hundredths)
    {
        const auto ceiling = (float) hundredths * 0.01f;
        const auto c = referenceGain (ceiling);
        const auto tube = run (Curve::tube, { 0.0f, ceiling, 1.0f, 0.0f }, { c, -c });
        const auto asym = run (Curve::asym, { 0.0f, ceiling, 1.0f, 0.0f }, { c, -c });

        ASSERT_LE (ulpDistance (tube[0], c), 1) << ceiling;
        ASSERT_LE (ulpDistance (tube[1], -c), 1) << ceiling;
        ASSERT_LE (ulpDistance (asym[0], c), 1) << ceiling;
        ASSERT_LE (ulpDistance (asym[1], -c), 1) << ceiling;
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

    // On arm64, Highway 1.0.3's SupportedTargets() points the dispatch at
    // plain SVE or SVE2 and drops the targets for one vector length
    // (SVE2_128, SVE_256); a fresh dispatch picks those again.
    hwy::GetChosenTarget().DeInit();
    ASSERT_FALSE (targets.empty());

    // Highway lists the targets best first.
    EXPECT_STREQ (ClipEngine::targetName(), hwy::TargetName (targets.front()));

    if (cpuRunsAvx512())
    {
        EXPECT_STREQ (ClipEngine::targetName(), "AVX3");
    }
}

//==============================================================================
/** Subnormal results and operands flushed to zero, as in processBlock, for
    the life of the object. */
class FlushToZero
{
public:
    explicit FlushToZero (bool enable)
    {
        if (! enable)
            return;
       #if defined (__SSE__) || defined (__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040); // flush to zero, denormals are zero
       #elif defined (__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r" (saved));
        asm volatile ("msr fpcr, %0" : : "r" (saved | (1u << 24))); // FZ
       #endif
        active = true;
    }

    ~FlushToZero()
    {
        if (! active)
            return;
       #if defined (__SSE__) || defined (__x86_64__)
        _mm_setcsr ((unsigned) saved);
       #elif defined (__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r" (saved));
       #endif
    }

    FlushToZero (const FlushToZero&) = delete;
    FlushToZero& operator= (const FlushToZero&) = delete;

private:
    std::uint64_t saved = 0;
    bool active = false;
};

class RampRuns : public hwy::TestWithParamTarget
{
protected:
    /** The engine's fills, in pieces of random length, against getNextValue
        of a copy, bit for bit, and the states after. */
    static void expectFillsMatchSteps (LinearRamp ramp, int count, std::mt19937& random)
    {
        auto reference = ramp;
        std::vector<float> values ((size_t) count);

        for (int i = 0; i < count;)
        {
            const auto piece = std::min (1 + (int) (random() % 700), count - i);
            ClipEngine::fillRamp (ramp, values.data() + i, piece);
            i += piece;
        }

        for (int i = 0; i < count; ++i)
        {
            const auto expected = reference.getNextValue();
            ASSERT_EQ (bitsOf (values[(size_t) i]), bitsOf (expected)) << "value " << i << ": " << values[(size_t) i]
                                                                         << " instead of " << expected;
        }

        ASSERT_EQ (bitsOf (ramp.getCurrentValue()), bitsOf (reference.getCurrentValue()));
        ASSERT_EQ (ramp.isSmoothing(), reference.isSmoothing());
    }

    static std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }
};

TEST_P (RampRuns, MatchTheStepsAtBinadeEdgesTiesAndZero)
{
    constexpr float ulpAtOne = 1.0f / 8388608.0f; // 2^-23

    struct Case { float start, target; int steps; };
    const Case cases[] {
        { 1.0f, 2.0f, 1000 },                                    // from a binade's lower edge to the next one's
        { 2.0f, 1.0f, 1000 },                                    // and down, landing on an edge
        { 1.0f + 5.0f * ulpAtOne, 1.0f - 995.0f * ulpAtOne, 1000 }, // whole ulps onto the edge and into the finer grid
        { 1.0f, 1.0f + 1500.0f * ulpAtOne, 1000 },               // 1.5 ulp a step: every sum a tie
        { 1.0f, 1.0f + 500.0f * ulpAtOne, 1000 },                // half an ulp from an even value
        { 1.5f, 1.5f - 0.75f * 1200.0f * ulpAtOne * 2.0f, 1200 },  // runs above 1, ties below it
        { 8.0f, -8.0f, 1200 },                                   // through zero
        { 24.0f, 0.0f, 1200 },                                   // onto zero
        { 0.0f, 24.0f, 1102 },                                   // from zero, through every small binade
        { 1.0e-30f, 1.0e30f, 4800 },                             // across many binades
        { 3.0e38f, -3.0e38f, 4800 },                             // huge
        { 1.0e-38f, -1.0e-38f, 1200 },                           // through the subnormal range
        { 0x1p-100f, 0x1p-103f, 200 },                           // where half an ulp stops being normal
        { 0.3f, 0.3f, 1 },                                       // no ramp at all
    };

    std::mt19937 random (17);

    for (const auto flush : { false, true })
    {
        const FlushToZero mode (flush);

        for (const auto& c : cases)
            for (const auto steps : { c.steps, 3, 2, 1 })
            {
                SCOPED_TRACE (testing::Message() << c.start << " to " << c.target << " in " << steps << " steps, flushed "
                                                 << flush);
                LinearRamp ramp;
                ramp.reset (steps);
                ramp.setCurrentAndTargetValue (c.start);
                ramp.setTargetValue (c.target);
                expectFillsMatchSteps (ramp, steps + 40, random);
            }
    }
}

TEST_P (RampRuns, MatchTheStepsOverRandomRamps)
{
    std::mt19937 random (29);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::uniform_int_distribution<int> decade (-38, 38);
    std::uniform_int_distribution<int> length (1, 5000);
    auto value = [&]
    {
        switch (random() % 4)
        {
            case 0:  return 30.0f * unit (random);
            case 1:  return std::round (2400.0f * unit (random)) * 0.01f;
            case 2:  return unit (random) * std::pow (10.0f, (float) decade (random));
            default: return 0.0f;
        }
    };

    for (const auto flush : { false, true })
    {
        const FlushToZero mode (flush);

        for (int trial = 0; trial < 600; ++trial)
        {
            LinearRamp ramp;
            ramp.reset (length (random));
            ramp.setCurrentAndTargetValue (value());

            // Retargets mid-ramp start new ramps from wherever the last one was.
            for (int segment = 0; segment < 3; ++segment)
            {
                ramp.setTargetValue (value());
                SCOPED_TRACE (testing::Message() << "trial " << trial << " segment " << segment << ", flushed " << flush);
                auto copy = ramp;
                expectFillsMatchSteps (copy, 1 + (int) (random() % 6000), random);

                if (HasFatalFailure())
                    return;

                for (int i = (int) (random() % 3000); i > 0; --i)
                    ramp.getNextValue();
            }
        }
    }
}

HWY_TARGET_INSTANTIATE_TEST_SUITE_P (RampRuns);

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

//==============================================================================
TEST (BendPoints, EachCurveIsTheThresholdBelowItsQuietGainThere)
{
    // Hard is the identity up to the ceiling and bends only 0.1 dB above it;
    // Soft past its knee; Tube, curved from zero on, early. The odd curves
    // bend at the same |u| on both sides; Asym is Tube above zero and bends
    // later below, where it is gentler.
    struct Case { Curve curve; float positive, negative; };
    const auto hardPoint = std::pow (10.0f, velmora::bendThresholdDb / 20.0f);
    const Case cases[] {
        { Curve::soft, 0.938274f,  0.938274f },
        { Curve::hard, hardPoint,  hardPoint },
        { Curve::tube, 0.1036663f, 0.1036663f },
        { Curve::asym, 0.1036663f, 0.2591642f },
    };

    const auto norm = velmora::CurveNormalisers::compute();
    const auto threshold = std::pow (10.0, -velmora::bendThresholdDb / 20.0);

    for (const auto& c : cases)
    {
        const auto points = velmora::bendPointsOf (c.curve);
        SCOPED_TRACE ((int) c.curve);

        // As measured; compilers and their maths libraries move the last digits.
        EXPECT_NEAR (points.positive, c.positive, 1.0e-5f);
        EXPECT_NEAR (points.negative, c.negative, 1.0e-5f);

        if (c.curve == Curve::asym)
            EXPECT_GT (points.negative, points.positive);
        else
            EXPECT_EQ (points.positive, points.negative);

        const auto gainAt = [&] (float x) { return (double) velmora::shape (c.curve, x, x, 1.0f, norm) / (double) x; };

        for (const auto u : { points.positive, -points.negative })
        {
            const auto bentGain = gainAt (std::copysign (1.0e-6f, u)) * threshold;

            // The threshold itself, within the float arithmetic's rounding,
            // and crossed there: above it a hair before, below it a hair after.
            EXPECT_NEAR (20.0 * std::log10 (gainAt (u) / bentGain), 0.0, 1.0e-5) << u;
            EXPECT_GT (gainAt (u * (1.0f - 1.0e-4f)), bentGain) << u;
            EXPECT_LT (gainAt (u * (1.0f + 1.0e-4f)), bentGain) << u;
        }
    }

    EXPECT_EQ (velmora::bendPointsOf (Curve::asym).positive, velmora::bendPointsOf (Curve::tube).positive);
}

} // namespace
