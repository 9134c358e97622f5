/*
 * Exercises the plug-in processor the way a host does: bare instances for identity, bus layouts
 * and parameters, prepared ones for sound, ramps and meters. The signal tests send samples through
 * process and hold the returned buffer, the meters or the block peaks against numbers worked out
 * by hand, JUCE's own results, or the DSP functions called directly. Preparing puts the ramps at
 * rest on the current parameter values, and a parameter changed after that glides, so the order of
 * setting, preparing and processing decides what a test sees. Ramps and meters carry state from
 * block to block, which is why sequences run on one processor in a fixed order. Comparisons are
 * exact where bits must match and carry a tolerance elsewhere.
 */
#include "TestHelpers.h"
#include "dsp/ClipCurves.h"
#include "dsp/ExactlyEqual.h"
#include "dsp/PeakMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <vector>

using namespace velmora::test;

namespace
{
constexpr auto quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

} // namespace

//==============================================================================
TEST (HostContract, IdentityProgramsAndMidi)
{
    // Neither prepared nor given any settings: the identity, latency and tail answers have to hold
    // before a host has set up playback.
    VelmoraAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Velmora");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    // An index past the single program must leave the current one at 0, and asking for the name of
    // a program that does not exist gives an empty string rather than an error.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);

    // The meters start on their floor, compared exactly because -100 is stored as a constant and
    // not computed.
    EXPECT_EQ (processor.inputMeterDb.load(), -100.0f);
    EXPECT_EQ (processor.outputMeterDb.load(), -100.0f);
}

TEST (HostContract, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;

    // One input set, one output set and the verdict expected for the pair. The discrete 2/2 row
    // has the same channel count as stereo, so a check that only counted channels would wrongly
    // let it through.
    struct Case { const char* name; Set in, out; bool accepted; };
    const Case cases[] = {
        { "mono/mono",         Set::mono(),        Set::mono(),        true },
        { "stereo/stereo",     Set::stereo(),      Set::stereo(),      true },
        { "mono/stereo",       Set::mono(),        Set::stereo(),      false },
        { "stereo/mono",       Set::stereo(),      Set::mono(),        false },
        { "both disabled",     Set::disabled(),    Set::disabled(),    false },
        { "stereo/disabled",   Set::stereo(),      Set::disabled(),    false },
        { "5.1/5.1",           Set::create5point1(), Set::create5point1(), false },
        { "discrete 2/2",      Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    VelmoraAudioProcessor processor;

    for (const auto& c : cases)
    {
        // Built afresh for each case, because add appends: a reused layout would collect a second
        // and a third bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

//==============================================================================
// The parameter tests write IDs, names, ranges and texts out rather than
// taking them from Parameters.h: they are what hosts and saved sessions know
// the plug-in by, and these tests hold Parameters.h to them.
TEST (Parameters, IdsOrderRangesAndDefaults)
{
    // The minimum, maximum, step and default are in real units, while normalisedDefault is where
    // the default lies in 0..1: (default - min) / (max - min). For ceiling that is (-1 + 12) / 12
    // = 11/12, for output (0 + 18) / 24 = 0.75.
    struct Expected { const char* id; const char* name; float min, max, step, defaultValue, normalisedDefault; const char* text; const char* label; };
    const Expected expected[] = {
        { "drive",   "Drive",     0.0f, 24.0f, 0.01f,   6.0f, 0.25f,         "6.00",  " dB" },
        { "ceiling", "Ceiling", -12.0f,  0.0f, 0.01f,  -1.0f, 11.0f / 12.0f, "-1.00", " dB" },
        { "mix",     "Mix",       0.0f,  1.0f, 0.001f,  1.0f, 1.0f,          "1.000", "" },
        { "output",  "Output",  -18.0f,  6.0f, 0.01f,   0.0f, 0.75f,         "0.00",  " dB" },
        { "mode",    "Mode",      0.0f,  3.0f, 1.0f,    0.0f, 0.0f,          "Soft",  "" },
    };

    VelmoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Fatal on purpose: the loop below indexes five parameters, so a shorter list has to end the
    // test here.
    ASSERT_EQ (parameters.size(), 5);

    for (int index = 0; index < 5; ++index)
    {
        const auto& e = expected[index];
        // getParameters hands out the base class, which knows no ID and no range; a parameter of
        // another kind gives null and ends the test before it is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        // Adds the ID to each failure message in this pass of the loop, since the checks below do
        // not name the parameter themselves.
        SCOPED_TRACE (e.id);

        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // 100 is the maximum length of the returned name, far above the longest one here, so
        // nothing is cut off.
        EXPECT_EQ (parameter->getName (100), e.name);
        EXPECT_EQ (parameter->getLabel(), e.label);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.interval, e.step);
        // A skew of 1 makes the mapping from 0..1 linear. The halfway values in the next test
        // depend on it.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), e.normalisedDefault);
        EXPECT_FLOAT_EQ (parameter->getValue(), e.normalisedDefault);
        EXPECT_FLOAT_EQ (parameterValue (processor, e.id), e.defaultValue);
        // The text carries as many decimals as the step needs, two for 0.01 and three for 0.001,
        // and leaves the unit to the label.
        EXPECT_EQ (parameter->getCurrentValueAsText(), e.text);
    }
}

TEST (Parameters, NormalisedHalfwayAndSnapping)
{
    VelmoraAudioProcessor processor;

    struct Case { const char* id; float normalised; float expected; };
    // With a linear range, 0.5 lands in the middle: drive 0 + 0.5 * 24 = 12, ceiling -12 + 0.5 *
    // 12 = -6, output -18 + 0.5 * 24 = -6.
    const Case halfway[] = { { "drive", 0.5f, 12.0f }, { "ceiling", 0.5f, -6.0f }, { "mix", 0.5f, 0.5f }, { "output", 0.5f, -6.0f } };

    for (const auto& c : halfway)
    {
        processor.apvts.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (parameterValue (processor, c.id), c.expected) << c.id;
    }

    // Between two steps: the nearer one; beyond the range: the nearer end.
    setRealValue (processor.apvts, ParamID::drive, 3.14159f);
    // 3.14159 / 0.01 is 314.159 steps, and the nearest whole step is 314, so the value reads 3.14.
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::drive), 3.14f);
    setRealValue (processor.apvts, ParamID::mix, 0.12345f);
    // 0.12345 / 0.001 is 123.45 steps, which snaps down to 123.
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::mix), 0.123f);
    // This call takes a normalised value, so 1.5 lies beyond the top of the range and has to end
    // at +6 dB, not at -18 + 1.5 * 24 = 18.
    processor.apvts.getParameter (ParamID::output)->setValueNotifyingHost (1.5f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::output), 6.0f);
}

TEST (Parameters, TextToValue)
{
    VelmoraAudioProcessor processor;
    // Parses only: getValueForText returns a normalised value and convertFrom0to1 brings it back
    // to real units. The parameter itself is never set, so the checks do not influence one
    // another.
    auto valueFor = [&] (const char* id, const char* text)
    {
        auto* parameter = processor.apvts.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValueForText (text));
    };

    // Text outside the range is limited to the nearer end, here 24 and on the next line -12.
    EXPECT_FLOAT_EQ (valueFor ("drive", "30"), 24.0f);
    EXPECT_FLOAT_EQ (valueFor ("ceiling", "-40"), -12.0f);
    // A typed unit after the number is ignored, so text copied from a display with its label can
    // be entered again.
    EXPECT_FLOAT_EQ (valueFor ("ceiling", "-3.5 dB"), -3.5f);
    EXPECT_FLOAT_EQ (valueFor ("mode", "Tube"), 2.0f);
    // Mode names are matched with their case. An unknown name such as this one falls back to the
    // first choice, index 0, and does not keep the current mode.
    EXPECT_FLOAT_EQ (valueFor ("mode", "tube"), 0.0f);
    EXPECT_FLOAT_EQ (valueFor ("mode", "Asym"), 3.0f);
}

//==============================================================================
// One sample through a prepared processor with the chain's documented results,
// worked out by hand from the curves (c is the ceiling gain, 10^(-12/20) =
// 0.251189 at -12 dB; the knee width is 0.16000003):
//   soft 1.0:   0.84 + 0.16 tanh ((1 - 0.84) / 0.16) = 0.84 + 0.16 tanh 1 = 0.961855
//   soft 2.0:   0.84 + 0.16 tanh 7.25, and tanh 7.25 = 1 - 1.0e-6: 0.9999998
//   soft 3.0:   tanh 13.5 rounds to 1 in single precision, and 0.84 + 0.16000003 is 1 exactly
//   tube/asym at +-c: u = +-1, so tanh (f u) / tanh f is exactly +-1
//   tube 10:    u = 39.8, tanh (1.8 u) = 1, so c / tanh 1.8 = 0.251189 / 0.946806 = 0.265301
//   asym -10:   -c / tanh 0.72 = -0.251189 / 0.616909 = -0.407173
//   dry +6 dB:  0.5 * 10^(6/20) = 0.5 * 1.99526 = 0.997631; 3.0 * 1.99526 = 5.99, limited to 4
//   1e6 wet:    y - x = 0.265301 - 1e6 rounds to -999999.75 (floats there are 1/16 apart),
//               and -999999.75 + 1e6 = 0.25
TEST (Chain, DocumentedResults)
{
    // The rows at plus and minus the ceiling feed this very float in and expect it back with no
    // tolerance, so it must be the same float the chain uses as its ceiling gain.
    const auto ceilingMinus12 = referenceGain (-12.0f);

    // Settings are listed by position: drive, ceiling and output in dB with mix (0 to 1) before
    // output, then the curve. A tolerance of 0 demands the exact float.
    struct Case { const char* what; Settings settings; float input; float expected; float tolerance; };
    const Case cases[] = {
        { "hard clips above ceiling",    { 0, 0, 1, 0, Curve::hard },   1.5f,  1.0f,      0.0f },
        { "hard passes below ceiling",   { 0, 0, 1, 0, Curve::hard },  -0.5f, -0.5f,      0.0f },
        { "soft passes up to the knee",  { 0, 0, 1, 0, Curve::soft },   0.84f, 0.84f,     1e-7f },
        { "soft 1.0",                    { 0, 0, 1, 0, Curve::soft },   1.0f,  0.961855f, 1e-6f },
        { "soft 2.0",                    { 0, 0, 1, 0, Curve::soft },   2.0f,  0.9999998f,1e-7f },
        { "soft 3.0 is exactly ceiling", { 0, 0, 1, 0, Curve::soft },   3.0f,  1.0f,      0.0f },
        { "soft is odd",                 { 0, 0, 1, 0, Curve::soft },  -3.0f, -1.0f,      0.0f },
        { "tube at ceiling",             { 0, -12, 1, 0, Curve::tube }, ceilingMinus12, ceilingMinus12, 0.0f },
        { "tube far above",              { 0, -12, 1, 0, Curve::tube }, 10.0f, 0.265301f, 1e-6f },
        { "asym at -ceiling",            { 0, -12, 1, 0, Curve::asym }, -ceilingMinus12, -ceilingMinus12, 0.0f },
        { "asym far below",              { 0, -12, 1, 0, Curve::asym }, -10.0f, -0.407173f, 1e-6f },
        { "asym far above",              { 0, -12, 1, 0, Curve::asym }, 10.0f, 0.265301f, 1e-6f },
        { "dry: output gain only",       { 18, -6, 0, 6, Curve::tube }, 0.5f,  0.997631f, 1e-6f },
        { "dry: output limit",           { 18, -6, 0, 6, Curve::hard }, 3.0f,  4.0f,      0.0f },
        { "wet rounding at huge input",  { 0, -12, 1, 0, Curve::tube }, 1.0e6f, 0.25f,    0.0f },
        { "quietNaN becomes silence",         { 6, -1, 1, 0, Curve::soft },  quietNaN,   0.0f,      0.0f },
        { "infinity becomes silence",         { 6, -1, 0.5f, 0, Curve::tube }, infinity, 0.0f,      0.0f },
        { "-infinity becomes silence",        { 6, -1, 1, 6, Curve::hard },  -infinity,  0.0f,      0.0f },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so its ramps rest on the case's settings and the first
        // sample already shows the final result. Reusing one would make that sample the first step
        // of a glide.
        auto processor = preparedProcessor (c.settings);
        const auto out = process (*processor, { c.input });

        // The single input sample goes to both channels, and both must give the same answer.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (out.getSample (ch, 0), c.expected, c.tolerance) << c.what;
    }
}

TEST (Chain, GainConversionIsJucesBitForBit)
{
    // The DSP converts decibels without JUCE; the processor, the editor's plot
    // and JUCE's own helpers must still agree on every gain.
    for (float decibels = -110.0f; decibels <= 30.0f; decibels += 0.01f)
        ASSERT_TRUE (velmora::exactlyEqual (velmora::decibelsToGain (decibels), juce::Decibels::decibelsToGain (decibels))) << decibels;

    // The edges of JUCE's rule: a level that is not above -100 dB becomes gain 0, and NaN lands
    // there too because it fails the comparison. Positive infinity stays infinite and still
    // compares equal.
    for (const auto decibels : { -100.0f, -infinity, infinity, quietNaN })
        EXPECT_TRUE (velmora::exactlyEqual (velmora::decibelsToGain (decibels), juce::Decibels::decibelsToGain (decibels))) << decibels;

    // And back, for the meters.
    for (std::uint32_t bits = 1; bits < 0x7f800000; bits += 4099) // every binade, subnormals included
    {
        // Walks the bit patterns of the positive floats, from 1, the smallest subnormal, to just
        // below 0x7f800000, which is infinity. A step of 4099 gives about 2046 gains for each
        // doubling and some 522 000 in total; memcpy turns the pattern into a float without
        // breaking the aliasing rules.
        float gain;
        std::memcpy (&gain, &bits, sizeof (gain));
        // Fatal, so that a wrong conversion reports its first gain and not half a million of them.
        ASSERT_TRUE (velmora::exactlyEqual (velmora::gainToDecibels (gain), juce::Decibels::gainToDecibels (gain))) << gain;
    }

    // Gains that are not above zero, both zeros included, read as the floor of -100 dB; NaN does
    // as well, since it also fails the test for being above zero.
    for (const auto gain : { 0.0f, -0.0f, -1.0f, infinity, quietNaN })
        EXPECT_TRUE (velmora::exactlyEqual (velmora::gainToDecibels (gain), juce::Decibels::gainToDecibels (gain))) << gain;
}

TEST (Chain, SilenceStaysSilentAndNothingPassesTheLimits)
{
    for (const auto curve : { Curve::soft, Curve::hard, Curve::tube, Curve::asym })
    {
        auto processor = preparedProcessor ({ 24, -12, 1, 6, curve });
        // Compared with exactly 0: with 24 dB of drive and 6 dB of output gain, even a tiny offset
        // from the curve would show up here.
        EXPECT_EQ (process (*processor, std::vector<float> (64, 0.0f)).getMagnitude (0, 64), 0.0f);

        // 801 samples climbing from -100 to 100 in steps of 0.25, which is far over full scale
        // even before the drive is added.
        std::vector<float> loud;
        for (int i = -400; i <= 400; ++i)
            loud.push_back (static_cast<float> (i) * 0.25f);

        const auto out = process (*processor, loud);
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), 4.0f) << "curve " << static_cast<int> (curve);
    }
}

TEST (Chain, SoftAndHardNeverPassTheCeiling)
{
    for (const auto ceiling : { 0.0f, -1.0f, -6.5f, -12.0f })
    {
        // These tests call the DSP functions directly, so no ramp, mix or output gain can hide an
        // overshoot of the curve itself.
        const auto norm = velmora::CurveNormalisers::compute();
        const auto ceilingGain = referenceGain (ceiling);

        for (float x = -20.0f; x <= 20.0f; x += 0.001f)
        {
            // 24 dB is a factor of 15.85, so x from -20 to 20 drives the curves from about -317 to
            // 317 in steps of 0.016. The curves take both the driven sample and the same sample
            // divided by the ceiling gain.
            const auto d = referenceGain (24.0f) * x;
            const auto soft = velmora::shape (velmora::Curve::soft, d, d / ceilingGain, ceilingGain, norm);
            const auto hard = velmora::shape (velmora::Curve::hard, d, d / ceilingGain, ceilingGain, norm);
            // No tolerance: a result one float above the ceiling, as unlucky rounding in the knee
            // could give, is a failure.
            ASSERT_LE (std::abs (soft), ceilingGain) << x;
            ASSERT_LE (std::abs (hard), ceilingGain) << x;
        }
    }
}

TEST (Chain, MixBlendsDryAndWetLinearly)
{
    const auto norm = velmora::CurveNormalisers::compute();
    const auto x = 0.8f;
    // The wet signal alone: the two factors of 1 stand for full mix and unity output gain. Here
    // 0.8 is driven to 3.185, far above the ceiling of 0.5012, and comes out at about 0.5293.
    const auto wet = velmora::transfer (velmora::Curve::tube, x, referenceGain (12.0f), referenceGain (-6.0f), 1.0f, 1.0f, norm);

    for (const auto mix : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        auto processor = preparedProcessor ({ 12, -6, mix, -3, Curve::tube });
        const auto out = process (*processor, { x }).getSample (0, 0);
        // Output gain is applied after the blend, to dry and wet alike. At mix 0.5: (0.8 + (0.5293
        // - 0.8) * 0.5) * 0.7079 = 0.4706.
        EXPECT_NEAR (out, (x + (wet - x) * mix) * referenceGain (-3.0f), 1e-6f) << mix;
    }
}

TEST (Chain, ModeValueRoundsHalfToEvenAndIsLimited)
{
    // 1.5 and 2.5 both give 2, which is tube, because halves go to the even neighbour; rounding
    // halves up would make 2.5 asym. Values outside 0..3 take the nearer end, and NaN counts as 0.
    struct Case { float value; velmora::Curve curve; };
    const Case cases[] = {
        { 0.0f, velmora::Curve::soft }, { 1.0f, velmora::Curve::hard }, { 2.0f, velmora::Curve::tube },
        { 3.0f, velmora::Curve::asym }, { 2.5f, velmora::Curve::tube }, { 1.5f, velmora::Curve::tube },
        { 0.49f, velmora::Curve::soft }, { -1.0f, velmora::Curve::soft }, { 7.0f, velmora::Curve::asym },
        { 1.0e9f, velmora::Curve::asym }, { quietNaN, velmora::Curve::soft },
    };

    for (const auto& c : cases)
        EXPECT_EQ (velmora::curveFromModeValue (c.value), c.curve) << c.value;
}

TEST (Chain, MonoLayoutProcessesChannelZero)
{
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });
    // The layout changes after the first preparation, so the processor has to be prepared again
    // before it plays; a refused layout ends the test here.
    ASSERT_TRUE (processor->setBusesLayout (velmora::buses::monoOrStereo (1)));
    processor->prepareToPlay (48000.0, 512);

    // The last argument asks for a buffer of one channel. With unity gains the hard curve cuts 1.5
    // to 1 and leaves -0.5 as it is.
    const auto out = process (*processor, { 1.5f, -0.5f }, 1);
    EXPECT_EQ (out.getSample (0, 0), 1.0f);
    EXPECT_EQ (out.getSample (0, 1), -0.5f);
}

//==============================================================================
namespace
{
/** The linear ramp that drive, ceiling, mix and output follow: JUCE's own,
    at rest at `start`, taking 1200 steps (25 ms at 48 kHz) to a new target. */
using SmoothedLinear = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// The reference the processor is compared with. After setTargetValue, getNextValue steps first and
// then returns, so the first value read is already one step away from the start and the 1200th is
// the target itself.
SmoothedLinear rampAt48kHz (float start)
{
    SmoothedLinear ramp;
    ramp.reset (1200);
    ramp.setCurrentAndTargetValue (start);
    return ramp;
}

/** Hard curve at 0 dB ceiling with a small input: the output follows the drive gain. */
constexpr float probe = 0.04f;

// The output expected for the probe at a given drive. Even at 24 dB it is 0.04 * 15.85 = 0.634,
// below the ceiling of 1, so the curve never clips and each step of the drive ramp stays visible
// in the output.
float hardOutputForDrive (float driveDb)
{
    const auto norm = velmora::CurveNormalisers::compute();
    return velmora::makeSafe (velmora::transfer (velmora::Curve::hard, probe, referenceGain (driveDb), 1.0f, 1.0f, 1.0f, norm));
}

// Measures the ramp from the outside: changes the output gain, then walks back from the last
// sample for as long as the values are bit-identical. At 48 kHz the first settled sample has index
// 1199, and since sample 0 is already one step in, the length is 1200.
int rampLengthAt (double sampleRate)
{
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard }, sampleRate);
    setRealValue (processor->apvts, ParamID::output, -6.0f);

    // 6000 samples outlast the longest ramp expected, 4800 at 192 kHz, so the last sample has
    // certainly settled. The input of 0.5 stays below the ceiling, leaving the output gain as the
    // only thing that moves.
    const auto out = process (*processor, std::vector<float> (6000, 0.5f));
    const auto settled = out.getSample (0, out.getNumSamples() - 1);

    int firstSettled = out.getNumSamples() - 1;
    while (firstSettled > 0 && velmora::exactlyEqual (out.getSample (0, firstSettled - 1), settled))
        --firstSettled;

    return firstSettled + 1;
}
} // namespace

TEST (Smoothing, RampLengthFollowsTheSampleRate)
{
    // 25 ms of samples, rounded down, but never fewer than 200: 11025 * 0.025 = 275.6 gives 275,
    // 44100 * 0.025 = 1102.5 gives 1102, and 4000 * 0.025 = 100 is raised to 200.
    const std::pair<double, int> cases[] = {
        { 4000.0, 200 }, { 8000.0, 200 }, { 11025.0, 275 }, { 22050.0, 551 }, { 32000.0, 800 }, { 44100.0, 1102 },
        { 48000.0, 1200 }, { 88200.0, 2205 }, { 96000.0, 2400 }, { 176400.0, 4410 }, { 192000.0, 4800 },
    };

    for (const auto& [rate, length] : cases)
        EXPECT_EQ (rampLengthAt (rate), length) << rate;
}

TEST (Smoothing, DriveRampAt48kHzMatchesTheLinearRampSampleBySample)
{
    auto ramp = rampAt48kHz (0.0f);
    ramp.setTargetValue (24.0f);
    // 1500 values: the 1200 steps and then 300 more at the target, so an overshoot or a restart
    // after the end would be noticed.
    std::vector<float> expectedDb;
    for (int i = 0; i < 1500; ++i)
        expectedDb.push_back (ramp.getNextValue());

    // These four check the reference itself. One step is 24 / 1200 = 0.02 dB; adding it again and
    // again in float drifts a little, to 12.0001 after 600 steps and 23.98036 after 1199, and the
    // last step lands on the target exactly.
    EXPECT_FLOAT_EQ (expectedDb[0], 0.02f);
    EXPECT_NEAR (expectedDb[599], 12.0001f, 1e-4f);
    EXPECT_NEAR (expectedDb[1198], 23.98036f, 1e-5f);
    EXPECT_EQ (expectedDb[1199], 24.0f);

    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });
    // Set after preparing, so the change becomes a ramp from 0 dB that begins with the next block.
    setRealValue (processor->apvts, ParamID::drive, 24.0f);

    // Blocks of 100 with the parameter unchanged: the running ramp must not restart.
    for (int block = 0; block < 15; ++block)
    {
        const auto out = process (*processor, std::vector<float> (100, probe));

        // Reads the second channel: if the ramp were advanced once per channel instead of once per
        // sample, this one would run ahead of the reference.
        for (int i = 0; i < 100; ++i)
            ASSERT_NEAR (out.getSample (1, i), hardOutputForDrive (expectedDb[(size_t) (block * 100 + i)]), 1e-6f)
                << "sample " << block * 100 + i;
    }
}

TEST (Smoothing, NewTargetMidRampRestartsFromTheCurrentValue)
{
    auto ramp = rampAt48kHz (0.0f);
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });

    // The repeated 6 dB must not restart the ramp; the other targets are far
    // enough apart that no notion of "approximately equal" can merge them.
    for (const auto target : { 24.0f, 6.0f, 6.0f, 12.5f })
    {
        // 400 steps towards 24 dB reach 8 dB. The target 6 then starts a new 1200 steps from there
        // and gets to 7.33, the repeated 6 carries on to 6.67 where a restart would only reach
        // 6.89, and 12.5 starts from that point.
        setRealValue (processor->apvts, ParamID::drive, target);
        ramp.setTargetValue (target);
        const auto out = process (*processor, std::vector<float> (400, probe));

        // getNextValue moves the reference on, so it must be called exactly once per sample to
        // stay level with the processor.
        for (int i = 0; i < 400; ++i)
            ASSERT_NEAR (out.getSample (0, i), hardOutputForDrive (ramp.getNextValue()), 1e-6f) << target << " @ " << i;
    }
}

TEST (Smoothing, WithoutPrepareValuesApplyAtOnce)
{
    // Never prepared, so there is no sample rate to derive a ramp length from, and the first
    // sample must already have the full -6 dB.
    VelmoraAudioProcessor processor;
    apply (processor, { 0, 0, 1, -6, Curve::hard });

    const auto out = process (processor, { 0.5f, 0.5f });
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f * referenceGain (-6.0f));
}

TEST (Smoothing, PrepareDuringARampJumpsToTheCurrentValues)
{
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });
    setRealValue (processor->apvts, ParamID::output, -12.0f);
    // Runs 300 of the 1200 steps, which leaves the output gain a quarter of the way to -12 dB when
    // the processor is prepared again.
    process (*processor, std::vector<float> (300, 0.5f));

    processor->prepareToPlay (48000.0, 512);
    const auto out = process (*processor, { 0.5f, 0.5f });
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.5f * referenceGain (-12.0f));
}

TEST (Smoothing, EmptyBlockArmsTheRampWithoutStepping)
{
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });
    setRealValue (processor->apvts, ParamID::drive, 24.0f);
    // Takes in the new drive target with no samples to spend on it.
    process (*processor, {});

    const auto out = process (*processor, { probe });
    // One step of 0.02 dB. Had the empty block used up a step, the drive would be at 0.04 dB and
    // the output about 9e-5 higher, far outside the tolerance.
    EXPECT_NEAR (out.getSample (0, 0), hardOutputForDrive (0.02f), 1e-7f);
}

//==============================================================================
TEST (Meters, RiseAtOnceAndFallWithProcessedAudio)
{
    auto processor = preparedProcessor ({ 0, 0, 0, 0, Curve::hard }); // dry, unity: output equals input

    process (*processor, std::vector<float> (480, 1.0f));
    EXPECT_FLOAT_EQ (processor->inputMeterDb.load(), 0.0f);
    EXPECT_FLOAT_EQ (processor->outputMeterDb.load(), 0.0f);

    process (*processor, std::vector<float> (480, 0.70711f));
    // The level, -3.01 dB, is lower than what the fall allows: 480 samples are 10 ms, and at 18 dB
    // per second the meter drops only 0.18 dB.
    EXPECT_FLOAT_EQ (processor->inputMeterDb.load(), -0.18f);

    // An empty block changes nothing.
    process (*processor, {});
    EXPECT_FLOAT_EQ (processor->inputMeterDb.load(), -0.18f);

    // Silence falls by 0.192 dB per 512 samples at 48 kHz, down to the floor.
    const auto before = processor->outputMeterDb.load();
    process (*processor, std::vector<float> (512, 0.0f));
    EXPECT_NEAR (processor->outputMeterDb.load(), before - 0.192f, 1e-5f);

    // 600 blocks allow a fall of 600 * 0.192 = 115 dB, more than the distance to the floor. The
    // samples are not silent but lie at -120 dB, so they must not hold the meter above -100
    // either.
    for (int i = 0; i < 600; ++i)
        process (*processor, std::vector<float> (512, 1.0e-6f));

    EXPECT_EQ (processor->inputMeterDb.load(), -100.0f);
    EXPECT_EQ (processor->outputMeterDb.load(), -100.0f);
}

TEST (Meters, OutputReadsTheLimitAndNonFiniteInputCannotPinTheInputMeter)
{
    // Mix 0 takes the curve out of the path, so the output is the input with 6 dB added, up to the
    // output limit.
    auto processor = preparedProcessor ({ 24, 0, 0, 6, Curve::tube });

    process (*processor, std::vector<float> (256, 10.0f));
    // 10 * 1.995 is limited to 4, and 20 log10 4 = 12.0412 dB. The input meter has no such limit
    // and reads the full 20 dB.
    EXPECT_NEAR (processor->outputMeterDb.load(), 12.0412f, 1e-4f);
    EXPECT_NEAR (processor->inputMeterDb.load(), 20.0f, 1e-4f);

    // A block of NaN counts as silence on both meters.
    const auto inBefore = processor->inputMeterDb.load();
    process (*processor, std::vector<float> (480, quietNaN));
    EXPECT_FLOAT_EQ (processor->inputMeterDb.load(), inBefore - 0.18f);

    // Infinite samples are written as 0 and never reach the input meter.
    std::vector<float> withInf (480, 0.25f);
    withInf[10] = infinity;
    withInf[20] = -infinity;
    const auto out = process (*processor, withInf);
    EXPECT_EQ (out.getSample (0, 10), 0.0f);
    EXPECT_EQ (out.getSample (1, 20), 0.0f);
    EXPECT_TRUE (std::isfinite (processor->inputMeterDb.load()));

    // 2000 blocks allow a fall of 384 dB where 120 would do. An infinite reading would still be
    // there, since infinity minus any fall stays infinite.
    for (int i = 0; i < 2000; ++i)
        process (*processor, std::vector<float> (512, 0.0f));

    EXPECT_EQ (processor->inputMeterDb.load(), -100.0f);
}

namespace
{
/** A block for the meters: every sample a fraction of `peak`, of either sign,
    except the one at `at` (-1: the last), which is `peak` itself; `stray`,
    unless 0, overwrites the middle sample. */
struct MeterBlock
{
    int numSamples;
    float peak;
    int at;
    float stray;
    const char* what;
};

/** Played in order; each block starts from where the previous one left the
    meters. The notes speak of the input meter. */
const MeterBlock meterBlocks[] {
    // From exactly 0 dB a meter reads minus the fall, to its last bit, so
    // these pairs tell a fall worked out in double from one worked out in
    // float: at 44.1, 48 and 96 kHz the two differ for 13, 257, 441 or 480
    // samples.
    { 512,     1.0f,      0,  0.0f,      "full scale in the first sample: 0 dB at once" },
    { 480,     0.0f,      0,  0.0f,      "480 samples of silence" },
    { 512,    -1.0f,     -1,  0.0f,      "negative full scale in the last sample" },
    { 441,     0.0f,      0,  0.0f,      "441 samples of silence" },
    { 7,       1.0f,      3,  0.0f,      "full scale in a short block" },
    { 257,     0.0f,      0,  0.0f,      "257 samples of silence" },
    { 1,       1.0f,      0,  0.0f,      "full scale in a block of one sample" },
    { 13,      0.0f,      0,  0.0f,      "13 samples of silence" },

    // Quieter blocks: the fall or the block's own level, whichever is higher.
    { 480,     0.97f,    -1,  0.0f,      "just below the fall: the fall" },
    { 480,    -0.99f,   100,  0.0f,      "just above the fall: its own level" },
    { 4096,    0.25f,    -1,  0.0f,      "far below the fall: its own level" },
    { 7,       0.9f,     -1,  0.0f,      "louder again, in a short block's last sample" },
    { 441,     2.0f,    200,  0.0f,      "above full scale" },
    { 0,       0.0f,      0,  0.0f,      "an empty block: no fall, no level" },

    // What the input meter skips, and what reaches neither meter.
    { 13,     -0.6f,     -1,  quietNaN,  "a NaN among the samples is skipped" },
    { 257,     0.3f,     -1,  infinity,  "so is an infinite sample" },
    { 100,     0.25f,     3, -infinity,  "and a negative infinite one" },
    { 480,     quietNaN,  0,  0.0f,      "a block of NaN reads as silence" },
    { 1000,    0.0f,      0,  1.0e-40f,  "a lone subnormal in silence" },
    { 1000,    1.0e-40f, -1,  0.0f,      "subnormals only" },
    { 333,     1.0e-6f,  -1,  0.0f,      "below the floor" },

    // Down to the floor and up again.
    { 300000,  0.0f,      0,  0.0f,      "seconds of silence end on the floor" },
    { 512,     0.0f,      0,  0.0f,      "silence on the floor stays there" },
    { 512,     1.0e-4f,  -1,  0.0f,      "-80 dB lifts it off the floor" },
};

// Builds the samples of one block. i * 5 % 11 runs through 0 to 10 in mixed order, so the
// fractions lie between -5/6 and 5/6 and the sample at `at` is the largest in magnitude. If the
// peak is NaN, the whole block is NaN.
std::vector<float> samplesOf (const MeterBlock& b)
{
    std::vector<float> block (static_cast<size_t> (b.numSamples));

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = b.peak * static_cast<float> (static_cast<int> (i * 5 % 11) - 5) / 6.0f;

    // The empty block has no last sample: size() - 1 would wrap round to a huge index.
    if (! block.empty())
    {
        block[b.at < 0 ? block.size() - 1 : static_cast<size_t> (b.at)] = b.peak;

        // Written after the peak, so it would replace a peak that sat in the middle; the blocks
        // with a stray keep their peak elsewhere. For 13 samples the middle is index 6.
        if (! velmora::exactlyEqual (b.stray, 0.0f))
            block[block.size() / 2] = b.stray;
    }

    return block;
}
} // namespace

TEST (Meters, FollowEachRealBlockBitForBit)
{
    // After every block each meter reads exactly max (before - fall, level):
    // the fall from the block's length and the sample rate, in double, then
    // rounded; the level JUCE's conversion of the block's peak, floored at
    // -100 dB, the peak taken over the finite samples read and over every
    // sample written.
    const std::pair<Settings, double> runs[] {
        { { 0, 0, 0, 0, Curve::hard }, 48000.0 },        // output equals input
        { { 12, -1, 1, 0, Curve::soft }, 44100.0 },      // output pinned at the ceiling
        { { 6, -6, 0.7f, -3, Curve::asym }, 96000.0 },
    };

    for (const auto& [settings, sampleRate] : runs)
    {
        // One processor for the whole run, since each expectation builds on the readings the
        // previous block left behind.
        auto processor = preparedProcessor (settings, sampleRate);

        for (const auto& b : meterBlocks)
        {
            const auto block = samplesOf (b);
            // Both readings have to be taken before process, which overwrites them.
            const auto inputBefore = processor->inputMeterDb.load();
            const auto outputBefore = processor->outputMeterDb.load();

            const auto out = process (*processor, block);

            auto inputPeak = 0.0f, outputPeak = 0.0f;

            for (size_t i = 0; i < block.size(); ++i)
            {
                // Subnormal samples are counted here although the processor flushes them. It makes
                // no difference to the reading, since anything that small is far below -100 dB and
                // reads as the floor.
                if (std::isfinite (block[i]))
                    inputPeak = std::max (inputPeak, std::abs (block[i]));

                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    outputPeak = std::max (outputPeak, std::abs (out.getSample (ch, static_cast<int> (i))));
            }

            // Multiplied out in double and rounded to float once at the end; rounding earlier can
            // change the last bit, and the comparison below is exact.
            const auto fall = static_cast<float> (static_cast<double> (b.numSamples) / sampleRate
                                                  * VelmoraAudioProcessor::meterFallDbPerSecond);
            // The level is never below -100, so taking the larger value also holds the meter on
            // its floor when the fall would carry it further. An empty block has a fall of 0 and a
            // level of -100, which leaves the reading as it was.
            const auto expectedInput = std::max (inputBefore - fall, juce::Decibels::gainToDecibels (inputPeak, -100.0f));
            const auto expectedOutput = std::max (outputBefore - fall, juce::Decibels::gainToDecibels (outputPeak, -100.0f));

            // Nine significant digits are enough to tell any two floats apart, so a difference in
            // the last bit can be seen in the message.
            ASSERT_TRUE (velmora::exactlyEqual (processor->inputMeterDb.load(), expectedInput))
                << b.what << " at " << sampleRate << " Hz: input " << std::setprecision (9)
                << processor->inputMeterDb.load() << " against " << expectedInput;
            ASSERT_TRUE (velmora::exactlyEqual (processor->outputMeterDb.load(), expectedOutput))
                << b.what << " at " << sampleRate << " Hz: output " << std::setprecision (9)
                << processor->outputMeterDb.load() << " against " << expectedOutput;
        }
    }
}

TEST (Meters, WithoutASampleRateEachBlockShowsItsOwnLevel)
{
    VelmoraAudioProcessor processor;
    apply (processor, { 0, 0, 0, 0, Curve::hard });

    process (processor, std::vector<float> (512, 1.0f));
    process (processor, std::vector<float> (512, 0.5f));
    // 0.5 is -6.02 dB. If the usual fall applied, the meter would still stand near -0.19 dB after
    // the full-scale block.
    EXPECT_NEAR (processor.inputMeterDb.load(), -6.0206f, 1e-4f);
}

//==============================================================================
namespace
{
/** A stereo block: the left samples, and the right as the left times
    rightScale, so that the peak may sit in either channel. */
struct PeakBlock
{
    const char* what;
    Settings settings;
    std::vector<float> left;
    float rightScale;
    float inputPeak;     // as worked out by hand
};

// For floats, min() is the smallest positive normal number, not the most negative value;
// everything between it and zero is subnormal.
constexpr auto smallestNormal = std::numeric_limits<float>::min();
constexpr auto smallestSubnormal = std::numeric_limits<float>::denorm_min();
const auto largestSubnormal = std::nextafter (smallestNormal, 0.0f);

// The expected peak is the largest usable sample after scaling: in the first row the right channel
// holds 2 * -0.25 = -0.5, so 0.5; in the second the right is halved and the left's -3 decides.
// Blocks with no normal sample expect 0.
const PeakBlock peakBlocks[] {
    { "ordinary, the peak on the right",   { 0, 0, 1, 0, Curve::soft },   { 0.1f, -0.25f, 0.2f },                    2.0f,  0.5f },
    { "over the ceiling",                  { 12, -6, 1, 0, Curve::hard }, { 0.9f, -3.0f, 0.4f },                     0.5f,  3.0f },
    { "dry +6 dB, out at the limit of 4",  { 0, 0, 0, 6, Curve::tube },   { 3.0f, -2.5f, 0.5f },                    -1.0f,  3.0f },
    { "non-finite among finite samples",   { 6, -1, 1, 0, Curve::asym },  { quietNaN, 0.25f, infinity, -infinity, -0.125f }, 1.0f, 0.25f },
    { "nothing but NaN and infinities",    { 6, -1, 0.5f, 0, Curve::soft }, { quietNaN, infinity, -infinity },      -1.0f,  0.0f },
    // processBlock flushes subnormals to zero (FTZ/DAZ) before it measures them.
    { "nothing but subnormals",            { 24, -12, 1, 6, Curve::soft }, { 1.0e-40f, -smallestSubnormal, largestSubnormal }, -1.0f, 0.0f },
    { "subnormals beside the smallest normal", { 0, 0, 1, 0, Curve::hard }, { 1.0e-40f, smallestNormal, -3.0e-39f }, 1.0f, smallestNormal },
};
} // namespace

TEST (Meters, LastBlockPeaksAreTheBlocksOwn)
{
    // The input peak is over the finite, normal samples read; the output
    // peak over every sample written, all finite. Limited to full scale the
    // output peak is what FloatVectorOperations::clip to +-1 leaves.
    for (const auto& b : peakBlocks)
    {
        auto processor = preparedProcessor (b.settings);
        const auto numSamples = static_cast<int> (b.left.size());
        // Filled by hand because the two channels differ, while process takes a single list of
        // samples.
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            buffer.setSample (0, i, b.left[static_cast<size_t> (i)]);
            buffer.setSample (1, i, b.left[static_cast<size_t> (i)] * b.rightScale);
        }

        // Measured before processBlock, which writes its output over the input in the same buffer.
        auto inputPeak = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                if (std::isnormal (buffer.getSample (ch, i)))
                    inputPeak = std::max (inputPeak, std::abs (buffer.getSample (ch, i)));

        // Checks the table's hand-worked peak against the samples actually built, so a mistake in
        // the test data is not taken for one in the processor.
        ASSERT_TRUE (velmora::exactlyEqual (inputPeak, b.inputPeak)) << b.what;

        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        const auto peaks = processor->lastBlockPeaks();

        auto outputPeak = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                // Has to come before the maximum: std::max as called here would pass over a NaN
                // without a sign.
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << b.what;
                outputPeak = std::max (outputPeak, std::abs (buffer.getSample (ch, i)));
            }

        EXPECT_TRUE (velmora::exactlyEqual (peaks.input, inputPeak)) << b.what << ": " << std::setprecision (9) << peaks.input;
        EXPECT_TRUE (velmora::exactlyEqual (peaks.output, outputPeak)) << b.what << ": " << std::setprecision (9) << peaks.output;

        // Clips the output in place, which is why it comes after the exact comparisons with the
        // untouched samples.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clip (buffer.getWritePointer (ch), buffer.getReadPointer (ch), -1.0f, 1.0f, numSamples);

        // Limiting the peak must equal measuring the limited samples: in the row that reaches 4,
        // both sides come to 1.
        EXPECT_TRUE (velmora::exactlyEqual (std::min (peaks.output, 1.0f), std::max (buffer.getMagnitude (0, 0, numSamples),
                                                                                     buffer.getMagnitude (1, 0, numSamples))))
            << b.what;
    }

    // An empty block has no peaks, whatever came before.
    auto processor = preparedProcessor ({ 0, 0, 1, 0, Curve::hard });
    // A peak other than 0 first, so that the zeros after the empty block show a reset and not just
    // the starting state.
    process (*processor, { 0.5f });
    EXPECT_EQ (processor->lastBlockPeaks().input, 0.5f);
    process (*processor, {});
    EXPECT_EQ (processor->lastBlockPeaks().input, 0.0f);
    EXPECT_EQ (processor->lastBlockPeaks().output, 0.0f);
}
