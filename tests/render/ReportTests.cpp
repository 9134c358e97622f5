#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

/*  What a render reports beyond its peaks: loudness and true peak, measured
    as EBU R 128 asks, and the same report as JSON for scripts.
*/
namespace
{
constexpr double rate = 48000.0;

/** A sine in every channel, at a peak level in dBFS, starting at a phase. */
juce::AudioBuffer<float> sine (int numChannels, double hz, double peakDb, double seconds, double phase = 0.0)
{
    juce::AudioBuffer<float> signal (numChannels, static_cast<int> (seconds * rate));
    const auto amplitude = std::pow (10.0, peakDb / 20.0);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate + phase)));

    return signal;
}

class ReportTest : public testing::Test
{
protected:
    /** Renders the signal dry (mix 0, output 0 dB), so that the output
        measures as the input does; the one report. */
    Report measure (const juce::AudioBuffer<float>& signal, juce::StringArray options = { "--mix", "0", "--output", "0" })
    {
        writeWithLibsndfile (scratch["in.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, signal, rate);
        options.addArray ({ path (scratch["in.wav"]), "-o", path (scratch["out.wav"]), "--bits", "32", "--overwrite", "--loudness" });
        const auto finished = runTool (options);
        EXPECT_EQ (finished.size(), 1u);
        return finished.empty() ? Report {} : finished[0].second;
    }

    ScratchFolder scratch;
};
} // namespace

TEST_F (ReportTest, LoudnessReadsAsEbuTech3341sBasicCases)
{
    // Tech 3341's first cases are 1 kHz sines, stereo, at -23 and -33 dBFS,
    // which read -23.0 and -33.0 LUFS; a mono file counts as played on both
    // sides, so it reads the same.
    const struct
    {
        int numChannels;
        double peakDb, lufs;
    } cases[] {
        { 2, -23.0, -23.0 },
        { 2, -33.0, -33.0 },
        { 1, -23.0, -23.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channels at " + juce::String (c.peakDb) + " dBFS");
        const auto report = measure (sine (c.numChannels, 1000.0, c.peakDb, 5.0));
        ASSERT_TRUE (report.inputLoudness.has_value() && report.outputLoudness.has_value());
        EXPECT_NEAR (report.inputLoudness->lufs, c.lufs, 0.1);
        EXPECT_NEAR (report.outputLoudness->lufs, c.lufs, 0.1);
        EXPECT_NEAR (report.inputLoudness->truePeakDb, c.peakDb, 0.2);
    }

    // Silence has no loudness, and says so rather than a number.
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto silent = measure (silence);
    EXPECT_TRUE (std::isinf (silent.inputLoudness->lufs) && silent.inputLoudness->lufs < 0.0);
}

TEST_F (ReportTest, TruePeakFindsThePeakBetweenTheSamples)
{
    // A quarter of the rate, 45 degrees off: every sample lands at 0.707 of
    // the wave's peak, 3 dB below it.
    const auto report = measure (sine (2, rate / 4.0, -6.0, 2.0, juce::MathConstants<double>::pi / 4.0));
    const auto samplePeakDb = 20.0 * std::log10 (static_cast<double> (report.inputPeak));

    EXPECT_NEAR (samplePeakDb, -9.01, 0.05);
    EXPECT_NEAR (report.inputLoudness->truePeakDb, -6.0, 0.3);
    EXPECT_GT (report.inputLoudness->truePeakDb, samplePeakDb + 2.5);
}

TEST_F (ReportTest, TheClipperRaisesLoudnessAndTheReportSaysByHowMuch)
{
    const auto report = measure (sine (2, 1000.0, -6.0, 3.0), { "--drive", "12", "--ceiling", "-6", "--mode", "hard" });
    const auto gain = report.outputLoudness->lufs - report.inputLoudness->lufs;
    EXPECT_GT (gain, 2.0);

    const auto line = summaryLine ({ scratch["in.wav"], scratch["out.wav"] }, report);
    EXPECT_TRUE (line.contains (" LUFS (+" + juce::String (gain, 1) + " LU), true peak ")) << line;
    EXPECT_TRUE (line.contains (" dBTP, ")) << line;
}

TEST_F (ReportTest, JsonLinesHoldTheWholeReportOrTheError)
{
    const auto report = measure (sine (2, 1000.0, -6.0, 1.0), { "--drive", "12", "--ceiling", "-3", "--mode", "tube" });
    const Job job { scratch["in.wav"], scratch["out.wav"], FileFormat::wav, 32 };
    const auto text = jsonLine (job, report);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto line = juce::JSON::parse (text);
    ASSERT_TRUE (line.isObject()) << text;
    EXPECT_EQ (line["input"].toString(), path (scratch["in.wav"]));
    EXPECT_EQ (line["output"].toString(), path (scratch["out.wav"]));
    EXPECT_EQ (static_cast<double> (line["parameters"]["drive"]), 12.0);
    EXPECT_EQ (static_cast<double> (line["parameters"]["ceiling"]), -3.0);
    EXPECT_EQ (static_cast<double> (line["parameters"]["mix"]), 1.0) << "what is not given is the default";
    EXPECT_EQ (static_cast<double> (line["parameters"]["output"]), 0.0);
    EXPECT_EQ (line["parameters"]["mode"].toString(), "tube");
    EXPECT_EQ (static_cast<double> (line["sample_rate"]), rate);
    EXPECT_EQ (static_cast<int> (line["channels"]), 2);
    EXPECT_EQ (static_cast<juce::int64> (line["frames"]), 48000);
    EXPECT_TRUE (static_cast<bool> (line["length_declared"]));
    EXPECT_NEAR (static_cast<double> (line["input_peak_dbfs"]), -6.0, 0.01);
    EXPECT_NEAR (static_cast<double> (line["output_loudness_lufs"]), report.outputLoudness->lufs, 0.01);
    EXPECT_NEAR (static_cast<double> (line["loudness_gain_lu"]), report.outputLoudness->lufs - report.inputLoudness->lufs, 0.02);

    for (const auto* field : { "output_peak_dbfs", "input_loudness_lufs", "input_true_peak_dbtp", "output_true_peak_dbtp",
                               "bent_percent", "limited_samples", "seconds" })
        EXPECT_TRUE (line.hasProperty (field)) << field;

    // Without --loudness, no loudness; silence is null, not a number JSON lacks.
    Report quiet;
    const auto silent = juce::JSON::parse (jsonLine (job, quiet));
    EXPECT_TRUE (silent["input_peak_dbfs"].isVoid() && silent.hasProperty ("input_peak_dbfs"));
    EXPECT_FALSE (silent.hasProperty ("input_loudness_lufs"));

    Failure failure ("in.wav: no such file", exitFailure);
    failure.input = scratch["in.wav"];
    const auto error = juce::JSON::parse (jsonLine (failure));
    EXPECT_EQ (error["input"].toString(), path (scratch["in.wav"]));
    EXPECT_EQ (error["error"].toString(), "in.wav: no such file");
}
