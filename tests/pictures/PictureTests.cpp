#include "CurveAnalysis.h"
#include "TestHelpers.h"
#include "dsp/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

/*  The numbers that docs/curves.png, docs/harmonics.png and docs/aliases.png
    are drawn from: the transfer points are the audio path's, the harmonic
    measurement reads known sines exactly, at the pictures' settings every
    curve makes the harmonics it must and none that it must not, and the
    spectra are of what velmora-render writes.
*/
namespace
{
using namespace velmora::test;
using velmora::pictures::CurveSettings;

namespace pictures = velmora::pictures;
namespace tone = velmora::pictures::tone;

const Curve allCurves[] { Curve::soft, Curve::hard, Curve::tube, Curve::asym };

constexpr double twoPi = 6.283185307179586476925286766559;

/** The engine's own approximations of tanh and of the decibel conversion
    stay within this of the per-sample chain (tests/dsp/EngineTests.cpp). */
constexpr float engineTolerance = 1.0e-6f;

Settings settingsFor (const CurveSettings& s, Curve curve)
{
    return { s.driveDb, s.ceilingDb, s.mix, s.outputDb, curve };
}

} // namespace

//==============================================================================
// The curves picture draws transferCurvePoints: they must be the per-sample
// chain, bit for bit, and what the processor makes of the same inputs.
TEST (CurvePictures, TransferPointsAreTheAudioPath)
{
    struct Case { const char* name; CurveSettings settings; float inputRange; int numPoints; bool reachesOutputLimit; };
    const Case cases[] {
        { "the picture's settings",   pictures::curvesPicture::settings, pictures::curvesPicture::inputRange, 2001, false },
        { "mix and output in play",   { 18.0f, -9.5f, 0.6f, -4.0f }, 1.5f, 301, false },
        { "held at the output limit", { 24.0f,  0.0f, 0.5f,  6.0f }, 4.0f,  64, true },   // the dry half alone makes 4
    };

    for (const auto& c : cases)
    {
        for (const auto curve : allCurves)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", curve " << static_cast<int> (curve));

            const auto points = pictures::transferCurvePoints (curve, c.settings, c.inputRange, c.numPoints);
            ASSERT_EQ (points.size(), static_cast<size_t> (c.numPoints));

            EXPECT_TRUE (velmora::exactlyEqual (points.front().input, -c.inputRange));
            EXPECT_TRUE (velmora::exactlyEqual (points.back().input, c.inputRange));

            const auto step = 2.0f * c.inputRange / static_cast<float> (c.numPoints - 1);
            const auto norm = velmora::CurveNormalisers::compute();
            std::vector<float> inputs;

            for (size_t i = 0; i < points.size(); ++i)
            {
                const auto& p = points[i];
                ASSERT_TRUE (velmora::exactlyEqual (p.input, -points[points.size() - 1 - i].input)) << "point " << i;
                ASSERT_NEAR (p.input, -c.inputRange + static_cast<float> (i) * step, 1.0e-5f * c.inputRange) << "point " << i;

                const auto expected = velmora::makeSafe (velmora::transfer (curve, p.input, referenceGain (c.settings.driveDb),
                                                                            referenceGain (c.settings.ceilingDb), c.settings.mix,
                                                                            referenceGain (c.settings.outputDb), norm));
                ASSERT_TRUE (velmora::exactlyEqual (p.output, expected)) << "point " << i << ": " << p.output << " != " << expected;

                inputs.push_back (p.input);
            }

            const auto atLimit = std::count_if (points.begin(), points.end(),
                                                [] (const auto& p) { return velmora::exactlyEqual (std::abs (p.output), velmora::outputLimit); });
            EXPECT_EQ (atLimit > 0, c.reachesOutputLimit);

            // The inputs as one block of audio: the processor agrees point for point.
            auto processor = preparedProcessor (settingsFor (c.settings, curve));
            const auto output = process (*processor, inputs);

            for (size_t i = 0; i < points.size(); ++i)
                ASSERT_NEAR (output.getSample (0, static_cast<int> (i)), points[i].output, engineTolerance) << "point " << i;
        }
    }
}

//==============================================================================
// The measurement itself, on a signal whose components are known: each
// level comes out exactly, whatever the phase, and nothing leaks between bins.
TEST (CurvePictures, ComponentLevelReadsKnownSines)
{
    struct Component { int cycles; double levelDb; double phase; };
    const Component components[] {
        { 1000,   -6.0, 0.0 },
        { 2000,  -40.0, 1.1 },
        { 3000,  -12.5, 2.9 },
        { 7000,  -90.0, 0.4 },
        { 1500,  -20.0, 5.0 },   // between two harmonics
    };
    constexpr double offset = 0.125;   // DC, like the one "Asym" makes

    std::vector<float> samples (static_cast<size_t> (tone::windowSamples));

    for (size_t i = 0; i < samples.size(); ++i)
    {
        auto value = offset;

        for (const auto& c : components)
            value += std::pow (10.0, c.levelDb / 20.0)
                   * std::sin (twoPi * static_cast<double> (c.cycles) * static_cast<double> (i) / static_cast<double> (samples.size()) + c.phase);

        samples[i] = static_cast<float> (value);
    }

    // Rounding the samples to float leaves a floor near -150 dB: the levels
    // are read to 0.01 dB at -90 dB and finer above.
    for (const auto& c : components)
        EXPECT_NEAR (pictures::componentLevelDb (samples, c.cycles), c.levelDb, 0.01) << c.cycles << " cycles";

    for (const auto emptyBin : { 4000, 5000, 999, 1001, 23000 })
        EXPECT_LT (pictures::componentLevelDb (samples, emptyBin), -130.0) << emptyBin << " cycles";

    EXPECT_TRUE (velmora::exactlyEqual (pictures::componentLevelDb (std::vector<float> (samples.size(), 0.0f), 1000),
                                        pictures::silenceDb));
}

//==============================================================================
// The harmonics picture's numbers, curve by curve.
//
// Measured at the picture's settings (drive 12 dB, ceiling -1 dB, mix 1,
// output 0 dB; 1 kHz at -6 dBFS, 48 kHz), in dBFS:
//
//         H1     H2      H3     H5     H7     H9    H11    H13    H15
//   Soft  +0.8   none  -11.4  -22.6  -65.6  -33.7  -36.2  -47.9  -49.3
//   Hard  +0.8   none  -11.4  -22.5  -57.8  -33.1  -35.9  -49.7  -46.4
//   Tube  +1.3   none  -10.0  -17.4  -24.3  -30.9  -37.6  -44.2  -50.8
//   Asym  +2.5  -17.1  -11.8  -21.5  -29.5  -36.6  -43.5  -50.1  -56.8
//
// ("none": exactly zero, the even bins of an odd-symmetric curve). The bands
// are those values with 0.5 dB either side for the fundamental and 1 dB for
// the third harmonic: the engine's 1e-6 tolerance moves a -60 dB component by
// less than 0.02 dB, so they allow for any instruction set and compiler, and still
// catch a curve, a gain or a level convention that changed. Every odd
// harmonic up to 15 is above -70 dBFS (Soft's 7th, a near-null of its knee,
// is the lowest); the even ones are exactly zero for the odd-symmetric
// curves, which -100 dB leaves room for, and from -41.4 dB up for Asym.
TEST (HarmonicPictures, EachCurveMakesItsHarmonics)
{
    constexpr double oddHarmonicsAbove = -70.0;
    constexpr double symmetricEvenHarmonicsBelow = -100.0;
    constexpr double asymEvenHarmonicsAbove = -50.0;

    struct Case { Curve curve; double fundamentalDb, thirdDb; bool makesEvenHarmonics; };
    const Case cases[] {
        { Curve::soft, 0.8, -11.4, false },
        { Curve::hard, 0.8, -11.4, false },
        { Curve::tube, 1.3, -10.0, false },
        { Curve::asym, 2.5, -11.8, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << static_cast<int> (c.curve));

        const auto levels = pictures::harmonicLevels (c.curve, pictures::harmonicsPicture::settings,
                                                      pictures::harmonicsPicture::numHarmonics);
        ASSERT_EQ (levels.size(), static_cast<size_t> (pictures::harmonicsPicture::numHarmonics));

        EXPECT_NEAR (levels[0], c.fundamentalDb, 0.5);
        EXPECT_NEAR (levels[2], c.thirdDb, 1.0);

        for (size_t k = 1; k < levels.size(); ++k)
        {
            const auto harmonic = k + 1;

            if (harmonic % 2 == 1)
                EXPECT_GT (levels[k], oddHarmonicsAbove) << "harmonic " << harmonic;
            else if (c.makesEvenHarmonics)
                EXPECT_GT (levels[k], asymEvenHarmonicsAbove) << "harmonic " << harmonic;
            else
                EXPECT_LT (levels[k], symmetricEvenHarmonicsBelow) << "harmonic " << harmonic;
        }
    }
}

// "Hard" has a closed form: a sine of peak A clipped at c, with
// a = asin (c / A), has the fundamental (2A / pi) (a + sin a cos a) and the
// third harmonic (2 / pi) (A (sin 2a / 2 - sin 4a / 4) + (2/3) c cos 3a).
// Those come out at +0.795 and -11.344 dBFS for the picture's settings; at
// 48 kHz the aliases of harmonics 45 and up move them by 0.006 and 0.05 dB
// (computed in double with numpy), which the tolerances below allow twice
// over. A check of the whole measurement that does not go through the
// product's curve code.
TEST (HarmonicPictures, HardClippingMatchesItsClosedForm)
{
    const auto& s = pictures::harmonicsPicture::settings;
    const auto peak = std::pow (10.0, (tone::levelDb + s.driveDb) / 20.0);
    const auto ceiling = std::pow (10.0, s.ceilingDb / 20.0);
    const auto a = std::asin (ceiling / peak);
    constexpr double pi = twoPi / 2.0;

    const auto fundamental = 2.0 * peak / pi * (a + std::sin (a) * std::cos (a));
    const auto third = 2.0 / pi * (peak * (std::sin (2.0 * a) / 2.0 - std::sin (4.0 * a) / 4.0) + 2.0 / 3.0 * ceiling * std::cos (3.0 * a));

    const auto levels = pictures::harmonicLevels (Curve::hard, s, 3);
    EXPECT_NEAR (levels[0], 20.0 * std::log10 (fundamental), 0.015);
    EXPECT_NEAR (levels[2], 20.0 * std::log10 (third), 0.1);
}

TEST (AliasPictures, TheSpectrumIsTheRenderedFilesAndShowsTheAliasesFall)
{
    namespace aliases = pictures::aliasesPicture;
    std::vector<double> folded;

    for (const auto factor : aliases::factors)
    {
        const auto samples = pictures::renderedTone (aliases::curve, aliases::settings, aliases::frequency, factor);
        ASSERT_EQ (samples.size(), static_cast<size_t> (tone::windowSamples));

        // The bars are the component levels, and the tone's is the ceiling's square: its fundamental, 4/pi above it.
        const auto spectrum = pictures::spectrumDb (samples);
        EXPECT_EQ (spectrum[aliases::frequency - 1], pictures::componentLevelDb (samples, aliases::frequency));
        EXPECT_NEAR (spectrum[aliases::frequency - 1], aliases::settings.ceilingDb + 20.0 * std::log10 (4.0 / juce::MathConstants<double>::pi), 0.5);
        folded.push_back (pictures::foldedBackDb (spectrum, aliases::frequency));
    }

    // What velmora-render's own test measures on the program's output.
    EXPECT_NEAR (folded.front(), -18.5, 1.0);
    EXPECT_LT (folded.back(), -50.0);
}
