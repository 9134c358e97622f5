#include "RenderTestFiles.h"

#include <complex>
#include <map>

using namespace velmora::render;
using namespace velmora::render::test;

/*  --oversample, through the program: the aliases the curves fold back, and
    the filters' delay, length and ends.
*/
namespace
{
/** Prime: one second at 48 kHz holds whole cycles of the tone and of every
    harmonic and alias it makes, so each lies on a whole 1 Hz bin of a
    one-second DFT, which measures them without a window or leakage. */
constexpr int toneHz = 7919;
constexpr int analysisRate = 48000;
constexpr int bandLowHz = 20, bandHighHz = 20000;

/** A one-second window's power at whole-Hz bins, one-sided, as a share of
    the mean square; the twiddles indexed exactly, so that no phase drifts. */
class Spectrum
{
public:
    explicit Spectrum (const float* window) : x (window), twiddles (analysisRate)
    {
        for (int n = 0; n < analysisRate; ++n)
            twiddles[static_cast<size_t> (n)] = std::polar (1.0, 2.0 * juce::MathConstants<double>::pi * n / analysisRate);
    }

    double power (int bin) const
    {
        std::complex<double> sum;

        for (int n = 0, at = 0; n < analysisRate; ++n)
        {
            sum += static_cast<double> (x[n]) * twiddles[static_cast<size_t> (at)];
            at += bin;
            at -= at >= analysisRate ? analysisRate : 0;
        }

        const auto scale = bin == 0 || bin == analysisRate / 2 ? 1.0 : 2.0;
        return scale * std::norm (sum) / (static_cast<double> (analysisRate) * analysisRate);
    }

    double meanSquare() const
    {
        double sum = 0.0;

        for (int n = 0; n < analysisRate; ++n)
            sum += static_cast<double> (x[n]) * x[n];

        return sum / analysisRate;
    }

private:
    const float* x;
    std::vector<std::complex<double>> twiddles;
};

/** The power between 20 Hz and 20 kHz that is neither the tone nor one of its
    harmonics, against the harmonics' power there, in dB: everything in the
    band, less the harmonics, is what the clip folded back. */
double foldedBackDb (const float* window)
{
    const Spectrum spectrum (window);
    double harmonics = 0.0, outsideTheBand = 0.0;

    for (int bin = toneHz; bin <= bandHighHz; bin += toneHz)
        harmonics += spectrum.power (bin);

    for (int bin = 0; bin < bandLowHz; ++bin)
        outsideTheBand += spectrum.power (bin);

    for (int bin = bandHighHz + 1; bin <= analysisRate / 2; ++bin)
        outsideTheBand += spectrum.power (bin);

    const auto folded = spectrum.meanSquare() - harmonics - outsideTheBand;
    return 10.0 * std::log10 (std::max (folded, 1.0e-30) / harmonics);
}

juce::AudioBuffer<float> sine (int numFrames, double sampleRate, std::initializer_list<double> frequencies, float level)
{
    juce::AudioBuffer<float> signal (1, numFrames);

    for (int i = 0; i < numFrames; ++i)
    {
        double sum = 0.0;

        for (auto f : frequencies)
            sum += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / sampleRate);

        signal.setSample (0, i, static_cast<float> (level * sum));
    }

    return signal;
}

juce::StringArray rendering (const juce::File& in, const juce::File& out, const juce::StringArray& options)
{
    juce::StringArray arguments { path (in), "-o", path (out), "--bits", "32", "--overwrite", "--report", "json" };
    arguments.addArray (options);
    return arguments;
}
} // namespace

TEST (Oversampling, TheAliasesFallWithTheFactorAndThePeakIsReportedAfterTheFilter)
{
    ScratchFolder scratch;
    const auto in = scratch["tone.wav"], out = scratch["out.wav"];
    writeAudioFile (in, FileFormat::wav, sine (2 * analysisRate, analysisRate, { toneHz }, 0.5f), analysisRate, 32);

    // At most, in dB, at 8 times the rate. "Asym" bends at zero with two
    // slopes (1.90 and 1.17 times the quiet gain): a corner like "Hard"'s,
    // whose harmonics fall as slowly.
    struct Case { const char* curve; double atEight; };
    const Case cases[] { { "soft", -60.0 }, { "hard", -50.0 }, { "tube", -100.0 }, { "asym", -60.0 } };

    for (const auto& c : cases)
    {
        std::map<int, double> folded;

        for (auto factor : { 1, 8, 16 })
        {
            const auto rendered = standardOutput (rendering (in, out, { "--drive", "12", "--ceiling", "-3", "--mode", c.curve,
                                                                        "--oversample", juce::String (factor) }));
            ASSERT_EQ (rendered.exitCode, 0) << rendered.text;

            // Half a second in, past any start-up of the filters.
            const auto output = readAudioFile (out).samples;
            ASSERT_EQ (output.getNumSamples(), 2 * analysisRate);
            folded[factor] = foldedBackDb (output.getReadPointer (0, analysisRate / 2));

            const auto report = juce::JSON::parse (rendered.text);
            EXPECT_EQ (static_cast<int> (report["parameters"]["oversample"]), factor);
            EXPECT_NEAR (static_cast<double> (report["output_peak_dbfs"]),
                         juce::Decibels::gainToDecibels (output.getMagnitude (0, output.getNumSamples()), -300.0f), 0.01)
                << c.curve << " at " << factor << ": the report gives the peak the file holds";
        }

        const auto figures = juce::String (c.curve) + " folds back " + juce::String (folded[1], 1) + ", " + juce::String (folded[8], 1)
                           + " and " + juce::String (folded[16], 1) + " dB at 1, 8 and 16 times the rate";
        std::cout << figures << std::endl;
        SCOPED_TRACE (figures);
        EXPECT_GT (folded[1], -25.0) << "at the file's rate, the aliases sit close under the harmonics";
        EXPECT_LT (folded[8], c.atEight);
        EXPECT_LT (folded[16], folded[8] - 5.0);
    }
}

TEST (Oversampling, OutputIsAlignedWholeAndSilentWhereTheInputIs)
{
    ScratchFolder scratch;
    const auto in = scratch["tones.wav"], out = scratch["out.wav"], plain = scratch["plain.wav"];

    // 44.1 kHz: tones from 100 Hz to 16 kHz below the knee, where every curve
    // is a gain of 1, between a quarter second of silence at each end; an odd
    // length, so that no factor divides it into whole blocks.
    constexpr double rate = 44100.0;
    constexpr int quiet = 11025, length = 4 * 11025 + 37;
    auto signal = sine (length, rate, { 100.0, 1000.0, 5000.0, 10000.0, 16000.0 }, 0.1f);
    signal.clear (0, quiet);
    signal.clear (length - quiet, quiet);
    writeAudioFile (in, FileFormat::wav, signal, rate, 32);

    // Past the filters' ringing where the tones start and stop.
    constexpr int ringing = 2205;

    for (auto factor : { 2, 8, 16 })
    {
        const juce::StringArray options { "--mode", "soft", "--drive", "0", "--ceiling", "0", "--oversample", juce::String (factor) };
        ASSERT_EQ (standardOutput (rendering (in, out, options)).exitCode, 0);

        const auto output = readAudioFile (out).samples;
        ASSERT_EQ (output.getNumSamples(), length) << "as long as the input at " << factor;

        // In phase and at the same gain: -60 dB of difference is within 0.01 dB and 0.06 degrees.
        float difference = 0.0f;

        for (int i = quiet + ringing; i < length - quiet - ringing; ++i)
            difference = std::max (difference, std::abs (output.getSample (0, i) - signal.getSample (0, i)));

        EXPECT_LT (difference, 0.5f * 1.0e-3f) << "at " << factor << " times";
        EXPECT_EQ (output.getMagnitude (0, 0, quiet - ringing), 0.0f) << "the start stays silent at " << factor;
        EXPECT_EQ (output.getMagnitude (0, length - quiet + ringing, quiet - ringing), 0.0f) << "the end stays silent at " << factor;
    }

    // 1 is the plug-in's own sound, byte for byte.
    ASSERT_EQ (standardOutput (rendering (in, plain, { "--drive", "12" })).exitCode, 0);
    ASSERT_EQ (standardOutput (rendering (in, out, { "--drive", "12", "--oversample", "1" })).exitCode, 0);
    EXPECT_EQ (bytesOf (out), bytesOf (plain));
}
