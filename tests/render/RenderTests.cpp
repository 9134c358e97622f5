/*
 * Checks the render tool from its arguments to the files and reports it leaves behind. Rendering
 * tests write an input into a scratch folder, pass command line options to runTool, then read the
 * output back. Where the sound matters, the expected samples come from processorOutput, fed with
 * what was decoded from the input file, so both sides start from the same data. The reports
 * runTool returns are checked against peaks and counts worked out here independently. Saved
 * states, bend points and the summary line are also tested directly, without a render.
 */
#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

namespace
{
using velmora::Curve;

/** Frames that end in a shorter block, so that the last, short processBlock counts too. */
constexpr int testFrames = 3 * blockSize + 123;

// GoogleTest builds a new fixture object for each TEST_F, so tests don't share a scratch folder.
// The cases looped over inside one test do share it, which is why they overwrite or delete files
// between runs.
class RenderTest : public testing::Test
{
protected:
    /** Writes a test file of the given kind and returns it. */
    juce::File input (const juce::String& name, FileFormat format, int bits, int numChannels,
                      double sampleRate = 48000.0, float peak = 0.95f, int numFrames = testFrames)
    {
        // The name is used as given and nothing is added for the format, so callers build the
        // extension themselves, usually with fileExtensionOf.
        const auto file = scratch[name];
        writeAudioFile (file, format, testSignal (numChannels, numFrames, peak), sampleRate, bits);
        return file;
    }

    ScratchFolder scratch;
};

// Counts over all channels, as the report does: a stereo frame with both sides over adds two. The
// comparison is strict, so 1.0, -1.2 and 0.4 give 1. Exactly full scale needs no limiting, and a
// NaN compares false and is not counted.
juce::int64 samplesBeyondFullScale (const juce::AudioBuffer<float>& buffer)
{
    juce::int64 count = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            count += std::abs (buffer.getSample (ch, i)) > 1.0f ? 1 : 0;

    return count;
}

// Largest finite magnitude over all channels, or 0 for an empty buffer. Infinities must be
// skipped, or a single one would be the peak whatever else the buffer holds.
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::isfinite (buffer.getSample (ch, i)))
                peak = std::max (peak, std::abs (buffer.getSample (ch, i)));

    return peak;
}
} // namespace

TEST_F (RenderTest, FloatOutputIsTheProcessorsOutputSampleForSample)
{
    struct Case
    {
        int numChannels;
        double sampleRate;
        // In order: drive in dB, ceiling in dB, mix from 0 to 1, output gain in dB, and the curve.
        Settings settings;
    };

    // Between them the cases use each of the four curves, mono and stereo, and rates from 8 to 96
    // kHz. Several values are deliberately not round, so a parameter that lost digits on its way
    // through the command line would change the samples.
    const Case cases[] {
        { 2, 48000.0, { 12.0f, -3.0f, 1.0f, 0.0f, Curve::tube } },
        { 1, 44100.0, { 24.0f, -12.0f, 0.5f, 6.0f, Curve::hard } },
        { 2, 96000.0, { 0.0f, 0.0f, 1.0f, 0.0f, Curve::soft } },
        { 2, 22050.0, { 9.5f, -1.0f, 0.75f, -3.0f, Curve::asym } },
        { 1, 8000.0,  { 13.37f, -7.25f, 0.3f, 4.5f, Curve::soft } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channels at " + juce::String (c.sampleRate) + " Hz, curve "
                      + juce::String (static_cast<int> (c.settings.curve)));

        // Past full scale, and the values a float file may hold that audio should not.
        auto signal = testSignal (c.numChannels, testFrames, 1.6f);
        // In a mono case numChannels - 1 is channel 0 as well, so each special value has its own
        // frame, 100 to 500, and none replaces another. 1.0e-40f is subnormal, below the smallest
        // normal float of about 1.18e-38. 1.0e30f is huge but finite, which makes it the input
        // peak expected below.
        signal.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        signal.setSample (0, 200, std::numeric_limits<float>::infinity());
        signal.setSample (c.numChannels - 1, 300, -std::numeric_limits<float>::infinity());
        signal.setSample (0, 400, 1.0e-40f);
        signal.setSample (c.numChannels - 1, 500, 1.0e30f);

        const auto in = scratch["in.wav"], out = scratch["out.wav"];
        writeAudioFile (in, FileFormat::wav, signal, c.sampleRate, 32);

        auto arguments = parameterArguments (c.settings);
        // Every case writes the same out.wav, so from the second case on the file already exists
        // and --overwrite is needed.
        arguments.addArray (juce::StringArray { path (in), "-o", path (out), "--overwrite" });
        const auto finished = runTool (arguments);

        // The reference is fed the decoded file, not the signal in memory, so anything the file
        // format does to the samples affects both sides alike.
        const auto read = readAudioFile (in);
        const auto written = readAudioFile (out);
        EXPECT_TRUE (written.floatingPoint);
        EXPECT_EQ (written.bitsPerSample, 32);
        EXPECT_EQ (written.sampleRate, c.sampleRate);
        // No tolerance is passed here, unlike in the integer test, where quantising has to be
        // allowed for.
        EXPECT_TRUE (samplesMatch (written.samples, processorOutput (read.samples, c.sampleRate, c.settings)));

        // ASSERT leaves the whole test at once, so finished[0] is never read from an empty result.
        ASSERT_EQ (finished.size(), 1u);
        const auto& report = finished[0].second;
        // Samples are counted per channel, not per frame: a stereo file counts twice its frames.
        // The cast comes before the multiplication, so the product is formed in 64 bits.
        EXPECT_EQ (report.numSamples, static_cast<juce::int64> (testFrames) * c.numChannels);
        EXPECT_EQ (report.limitedSamples, 0) << "float output is written as it is";
        // The infinities in the signal are larger, but a reported peak covers finite samples only,
        // as peakOf does.
        EXPECT_EQ (report.inputPeak, 1.0e30f);
        EXPECT_EQ (report.outputPeak, peakOf (written.samples));
    }
}

TEST_F (RenderTest, IntegerFilesRoundTripInTheirFormatWithinOneStepAndCountTheLimitedSamples)
{
    struct Case
    {
        FileFormat format;
        int bits;
        int numChannels;
        double sampleRate;
    };

    // Each container appears with at least 16 and 24 bits, and WAV with 8 as well, where one step
    // is largest and rounding shows most.
    const Case cases[] {
        { FileFormat::wav,  16, 1, 44100.0 },
        { FileFormat::wav,  24, 2, 48000.0 },
        { FileFormat::wav,   8, 2, 22050.0 },
        { FileFormat::aiff, 16, 2, 44100.0 },
        { FileFormat::aiff, 24, 1, 96000.0 },
        { FileFormat::flac, 16, 2, 48000.0 },
        { FileFormat::flac, 24, 1, 44100.0 },
        { FileFormat::caf,  16, 2, 48000.0 },
        { FileFormat::caf,  24, 1, 44100.0 },
    };

    // +6 dB of output gain lifts the curve's -1 dB ceiling past full scale.
    const Settings settings { 12.0f, -1.0f, 1.0f, 6.0f, Curve::soft };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (formatName (c.format) + " " + juce::String (c.bits) + "-bit, " + juce::String (c.numChannels) + " channels");

        // Cases of the same format reuse the same names, so the input is written anew for each
        // case, here at the default peak of 0.95.
        const auto in = input ("in" + fileExtensionOf (c.format), c.format, c.bits, c.numChannels, c.sampleRate);
        const auto out = scratch["out" + fileExtensionOf (c.format)];

        auto arguments = parameterArguments (settings);
        arguments.addArray (juce::StringArray { path (in), "-o", path (out), "--overwrite" });
        const auto finished = runTool (arguments);

        const auto read = readAudioFile (in);
        const auto written = readAudioFile (out);
        EXPECT_EQ (written.formatName, formatName (c.format));
        EXPECT_EQ (written.bitsPerSample, c.bits);
        EXPECT_FALSE (written.floatingPoint);
        EXPECT_EQ (written.sampleRate, c.sampleRate);

        // Before limiting, the wet signal can reach the ceiling plus the output gain: -1 dB + 6 dB
        // = +5 dB, a factor of about 1.78. An integer file can't hold that, so the expected
        // samples are a clipped copy. The unclipped buffer is kept because the samples beyond full
        // scale are counted from it further down.
        const auto played = processorOutput (read.samples, c.sampleRate, settings);
        auto limited = played;

        for (int ch = 0; ch < limited.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clip (limited.getWritePointer (ch), limited.getReadPointer (ch), -1.0f, 1.0f,
                                               limited.getNumSamples());

        // One step is the full range of 2 divided by 2^bits, that is 2^(1 - bits): 2^-7 =
        // 0.0078125 at 8 bits, 2^-15 or about 0.0000305 at 16. A whole step is allowed because the
        // top code lies one step below 1.0 when codes are scaled by 2^(bits - 1), as 32767 /
        // 32768. The factor 1.0001 keeps float rounding from failing a difference of exactly one
        // step.
        const auto step = std::ldexp (1.0, 1 - c.bits);
        EXPECT_TRUE (samplesMatch (written.samples, limited, step * 1.0001));

        ASSERT_EQ (finished.size(), 1u);
        const auto& report = finished[0].second;
        // Taken from the unclipped output, since after clipping no sample is beyond full scale.
        // The check that it is above zero keeps the comparison from passing as 0 == 0.
        const auto beyond = samplesBeyondFullScale (played);
        EXPECT_GT (beyond, 0) << "the settings must reach past full scale";
        EXPECT_EQ (report.limitedSamples, beyond);
        EXPECT_EQ (report.inputPeak, peakOf (read.samples));
        // The peak is that of the limited signal before it is quantised, so it is exactly 1.0 even
        // where the file's top code reads slightly lower.
        EXPECT_EQ (report.outputPeak, 1.0f);
    }
}

TEST_F (RenderTest, FormatAndBitDepthFollowTheInputUnlessTold)
{
    struct Case
    {
        FileFormat inputFormat;
        int inputBits;
        juce::StringArray extraArguments;
        juce::String outputName;
        FileFormat outputFormat;
        int outputBits;
    };

    // Without options, the output name's extension picks the format and the input picks the bit
    // depth, so a 16-bit WAV sent to out.flac becomes 16-bit FLAC. --format and --bits each
    // replace one of the two and leave the other alone. A name with no extension, such as "out",
    // is used exactly as given, and the file is read back from that path.
    const Case cases[] {
        { FileFormat::wav,  24, {},                                  "out.wav",  FileFormat::wav,  24 },
        { FileFormat::wav,   8, {},                                  "out.wav",  FileFormat::wav,   8 },
        { FileFormat::wav,  32, {},                                  "out.wav",  FileFormat::wav,  32 },
        { FileFormat::flac, 24, {},                                  "out.flac", FileFormat::flac, 24 },
        { FileFormat::wav,  16, { "--bits", "24" },                  "out.wav",  FileFormat::wav,  24 },
        { FileFormat::wav,  32, { "--format", "flac", "--bits", "24" }, "out",   FileFormat::flac, 24 },
        { FileFormat::aiff, 16, { "--format", "wav", "--bits", "32" }, "out.wav", FileFormat::wav, 32 },
        { FileFormat::wav,   8, { "--format", "flac" },              "out.flac", FileFormat::flac,  8 },
        { FileFormat::wav,  16, {},                                  "out.flac", FileFormat::flac, 16 },
        { FileFormat::flac, 16, {},                                  "out.aif",  FileFormat::aiff, 16 },
        { FileFormat::wav,  32, {},                                  "out.aiff", FileFormat::aiff, 32 },
        { FileFormat::caf,  32, {},                                  "out.caf",  FileFormat::caf,  32 },
        { FileFormat::wav,  24, { "--format", "caf" },               "out",      FileFormat::caf,  24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (formatName (c.inputFormat) + " " + juce::String (c.inputBits) + " " + c.extraArguments.joinIntoString (" ")
                      + " -o " + c.outputName);

        // Only format and depth matter here, so the signal is short and at half scale.
        const auto in = input ("in" + fileExtensionOf (c.inputFormat), c.inputFormat, c.inputBits, 2,
                               48000.0, 0.5f, 1000);
        const auto out = scratch[c.outputName];

        auto arguments = c.extraArguments;
        arguments.addArray (juce::StringArray { path (in), "-o", path (out), "--overwrite" });
        runTool (arguments);

        const auto written = readAudioFile (out);
        EXPECT_EQ (written.formatName, formatName (c.outputFormat));
        EXPECT_EQ (written.bitsPerSample, c.outputBits);
        // In every format listed here 32 bits means floating point, and the smaller depths are
        // integer.
        EXPECT_EQ (written.floatingPoint, c.outputBits == 32);
        EXPECT_EQ (written.samples.getNumSamples(), 1000);

        // Several cases share the name out.wav. If an old output stayed, a render that wrote
        // nothing could pass on the previous case's file.
        in.deleteFile();
        out.deleteFile();
    }
}

TEST_F (RenderTest, EveryFormatUsersBringIsReadAndRendersAsThePluginPlaysIt)
{
    // Written by libsndfile, whose decoding the reference reads too: float
    // output is then the processor's output bit for bit, lossy codecs included.
    struct Case
    {
        const char* name;
        int sfFormat;
        int numChannels;
        FileFormat defaultFormat;   // when -o names none
        int defaultBits;
    };

    // A container the tool doesn't write falls back to WAV: W64 keeps its 16 bits, and the lossy
    // Ogg and MP3 inputs, which have no bit depth of their own, get 24. Double precision input
    // comes out as 32-bit float.
    const Case cases[] {
        { "wavex.wav",  SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,          2, FileFormat::wav,  24 },
        { "u8.wav",     SF_FORMAT_WAV | SF_FORMAT_PCM_U8,            1, FileFormat::wav,   8 },
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,            2, FileFormat::wav,  32 },
        { "rf64.wav",   SF_FORMAT_RF64 | SF_FORMAT_FLOAT,            2, FileFormat::wav,  32 },
        { "w64.w64",    SF_FORMAT_W64 | SF_FORMAT_PCM_16,            1, FileFormat::wav,  16 },
        { "aifc.aiff",  SF_FORMAT_AIFF | SF_FORMAT_FLOAT,            2, FileFormat::aiff, 32 },
        { "s8.aiff",    SF_FORMAT_AIFF | SF_FORMAT_PCM_S8,           1, FileFormat::aiff,  8 },
        { "caf.caf",    SF_FORMAT_CAF | SF_FORMAT_DOUBLE,            1, FileFormat::caf,  32 },
        { "flac.flac",  SF_FORMAT_FLAC | SF_FORMAT_PCM_24,           2, FileFormat::flac, 24 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS,            2, FileFormat::wav,  24 },
        { "opus.opus",  SF_FORMAT_OGG | SF_FORMAT_OPUS,              1, FileFormat::wav,  24 },
        { "mp3.mp3",    SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,   2, FileFormat::wav,  24 },
    };

    const Settings settings { 12.0f, -3.0f, 0.8f, 2.0f, Curve::tube };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = scratch[c.name];
        // The rate is 48000 for all cases because Opus accepts only a few rates and this is one of
        // them.
        writeWithLibsndfile (in, c.sfFormat, testSignal (c.numChannels, 20000, 0.9f), 48000.0);

        // Into a folder, the output keeps the input's kind where it is written.
        runTool ({ path (in), "-o", path (scratch["kept"]) + "/" });
        // The file name is worked out by the tool's own outputFileName from the input and the
        // expected format, so a wrong default format would put the file elsewhere and the read
        // would not find it.
        const auto kept = scratch["kept"].getChildFile (outputFileName (in, c.defaultFormat));
        const auto keptBack = readAudioFile (kept);
        EXPECT_EQ (keptBack.formatName, formatName (c.defaultFormat));
        EXPECT_EQ (keptBack.bitsPerSample, c.defaultBits);

        auto arguments = parameterArguments (settings);
        // The second render asks for 32 bits so that no quantising stands between the output and
        // the processor's samples.
        arguments.addArray (juce::StringArray { path (in), "-o", path (scratch["out.wav"]), "--bits", "32", "--overwrite" });
        const auto finished = runTool (arguments);

        const auto read = readWithLibsndfile (in);
        // Two empty buffers could match, so the decoder must have delivered something before the
        // comparison means anything.
        EXPECT_GT (read.samples.getNumSamples(), 0);
        EXPECT_TRUE (samplesMatch (readAudioFile (scratch["out.wav"]).samples, processorOutput (read.samples, 48000.0, settings)));
        ASSERT_EQ (finished.size(), 1u);
        // The length comes from the decoded input rather than the 20000 frames written, because
        // lossy codecs may add padding.
        EXPECT_EQ (finished[0].second.numSamples, static_cast<juce::int64> (read.samples.getNumSamples()) * c.numChannels);

        // With the folder gone, the next case again depends on the trailing separator alone to
        // have "kept" treated as a folder.
        scratch["kept"].deleteRecursively();
    }
}

TEST_F (RenderTest, SeveralInputsGoIntoTheFolderUnderTheirOwnNamesAndNothingElse)
{
    const auto a = input ("a.wav", FileFormat::wav, 24, 2, 48000.0, 0.9f, 2000);
    const auto b = input ("b.aif", FileFormat::aiff, 16, 1, 44100.0, 0.9f, 2000);
    const auto c = input ("c.flac", FileFormat::flac, 16, 2, 48000.0, 0.9f, 2000);

    struct Case
    {
        juce::StringArray extraArguments;
        juce::StringArray expectedNames;
    };

    // The format name is accepted in any case, here "AIFF". An input already in the requested
    // format keeps its own extension, so b.aif stays b.aif while a.wav becomes a.aiff.
    const Case cases[] {
        { {},                     { "a.wav", "b.aif", "c.flac" } },
        { { "--format", "flac" }, { "a.flac", "b.flac", "c.flac" } },
        { { "--format", "AIFF" }, { "a.aiff", "b.aif", "c.aiff" } },
    };

    for (const auto& [extraArguments, expectedNames] : cases)
    {
        SCOPED_TRACE (extraArguments.joinIntoString (" "));
        // The folder doesn't exist yet and its path has no trailing separator: several inputs are
        // enough to make -o mean a folder.
        const auto folder = scratch["renders"];

        auto arguments = extraArguments;
        arguments.addArray (juce::StringArray { path (a), path (b), path (c), "-o", path (folder) });
        const auto finished = runTool (arguments);

        ASSERT_EQ (finished.size(), 3u);
        juce::StringArray names;

        // Directories are listed along with files and subfolders are not entered, so anything
        // extra at the top level would show up in the names.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory iteration has no guaranteed order, so the names are sorted, case-sensitively,
        // before they are compared.
        names.sort (false);
        EXPECT_EQ (names, expectedNames);
        // The second input is the only mono one, so a single channel shows that its sound, not a
        // neighbour's, went under its name.
        EXPECT_EQ (readAudioFile (folder.getChildFile (expectedNames[1])).samples.getNumChannels(), 1);

        // No --overwrite is given, so each case needs the folder gone before it writes names such
        // as b.aif again.
        folder.deleteRecursively();
    }

    // One input: into an existing folder, or into one named with a trailing separator.
    const auto existing = scratch["existing"];
    // This path carries no trailing separator, so it is the folder already being there that
    // decides.
    existing.createDirectory();
    runTool ({ path (a), "-o", path (existing) });
    EXPECT_TRUE (existing.getChildFile ("a.wav").existsAsFile());

    runTool ({ path (b), "-o", path (scratch["fresh"]) + "/" });
    EXPECT_TRUE (scratch["fresh"].getChildFile ("b.aif").existsAsFile());

    // The listing goes into subfolders. "renders" is absent because the loop removed it after each
    // case.
    EXPECT_EQ (scratch.contents(), juce::StringArray ({ "a.wav", "b.aif", "c.flac", "existing", "existing/a.wav",
                                                        "fresh", "fresh/b.aif" }))
        << "no temporary file is left behind";
}

TEST_F (RenderTest, AStateSavedByThePluginRendersAsItsSettingsAndOptionsOverrideIt)
{
    // Each value differs from the others used for its parameter below, and the fractions would
    // reveal rounding when the options are turned into text.
    const Settings saved { 13.37f, -7.25f, 0.3f, 4.5f, Curve::asym };
    VelmoraAudioProcessor plugin;
    velmora::test::apply (plugin, saved);
    const auto state = velmora::test::save (plugin);
    // Without this file every render below would fail for the wrong reason, so the test stops
    // here.
    ASSERT_TRUE (scratch["preset.state"].replaceWithData (state.getData(), state.getSize()));

    const auto in = input ("in.wav", FileFormat::wav, 32, 2, 48000.0, 1.4f);
    const auto read = readAudioFile (in).samples;

    runTool ({ path (in), "-o", path (scratch["from-state.wav"]), "--state", path (scratch["preset.state"]) });
    auto arguments = parameterArguments (saved);
    arguments.addArray (juce::StringArray { path (in), "-o", path (scratch["from-options.wav"]) });
    runTool (arguments);

    const auto fromState = readAudioFile (scratch["from-state.wav"]).samples;
    // Two checks that cover different faults: the state file must sound like the same settings
    // given as options, and also like a processor that was handed the saved blob directly.
    EXPECT_TRUE (samplesMatch (fromState, readAudioFile (scratch["from-options.wav"]).samples));
    EXPECT_TRUE (samplesMatch (fromState, processorOutput (read, 48000.0, {}, &state)));

    // Beside --state, an option wins over the state's value.
    Settings overridden = saved;
    // Only drive and curve change. Ceiling, mix and output must still come from the state as -7.25
    // dB, 0.3 and 4.5 dB, which shows that an option replaces its own parameter and not the whole
    // state.
    overridden.drive = 3.0f;
    overridden.curve = Curve::hard;
    runTool ({ path (in), "-o", path (scratch["overridden.wav"]), "--state", path (scratch["preset.state"]),
               juce::String ("--") + velmora::parameters::ID::drive, "3", juce::String ("--") + velmora::parameters::ID::mode, "hard" });
    EXPECT_TRUE (samplesMatch (readAudioFile (scratch["overridden.wav"]).samples, processorOutput (read, 48000.0, overridden)));
}

TEST (RenderState, OnlyBlobsTheProcessorRestoresAreTaken)
{
    VelmoraAudioProcessor plugin;
    // Saved before apply changes the same processor, otherwise both blobs would hold the extreme
    // settings.
    const auto defaults = velmora::test::save (plugin);
    velmora::test::apply (plugin, { 24.0f, -12.0f, 0.0f, -18.0f, Curve::asym });   // every parameter at an end
    const auto extremes = velmora::test::save (plugin);

    EXPECT_TRUE (processorRestores (defaults));
    EXPECT_TRUE (processorRestores (extremes));

    // A copy, so that the intact blob is still there to be cut in half below.
    auto wrongMagic = defaults;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const auto text = juce::String ("<PARAMETERS><PARAM id=\"drive\" value=\"3\"/></PARAMETERS>");

    // Each blob is unusable in its own way: no data, a changed first byte, a proper beginning that
    // ends too soon, parameter XML without the form the processor saves it in, and 300 bytes that
    // are all zero.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> unusable {
        { "empty",        juce::MemoryBlock() },
        { "wrong magic",  wrongMagic },
        { "cut in half",  juce::MemoryBlock (defaults.getData(), defaults.getSize() / 2) },
        { "bare XML",     juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) },
        { "zero bytes",   juce::MemoryBlock (300, true) },
    };

    for (const auto& [name, blob] : unusable)
        EXPECT_FALSE (processorRestores (blob)) << name;
}

TEST_F (RenderTest, BentSamplesAreThoseTheCurveTurnedDownByMoreThanATenthOfADecibel)
{
    const auto in = input ("in.wav", FileFormat::wav, 32, 2, 48000.0, 1.2f);
    const auto read = readAudioFile (in).samples;
    const auto normalisers = velmora::CurveNormalisers::compute();
    // -0.1 dB as a factor, about 0.98855. A sample counts as bent when its gain falls below the
    // curve's small-signal gain times this.
    const auto bentGain = std::pow (10.0, -0.1 / 20.0);

    for (const auto curve : { Curve::soft, Curve::hard, Curve::tube, Curve::asym })
    {
        SCOPED_TRACE (static_cast<int> (curve));
        // With 9 dB of drive, a peak of 1.2 reaches about 3.38 against a ceiling of about 0.708,
        // so loud samples bend and quiet ones don't. The mix is 0.5, yet the count below uses the
        // curve alone: blending in dry signal doesn't change how many samples are bent.
        const Settings settings { 9.0f, -3.0f, 0.5f, 0.0f, curve };

        auto arguments = parameterArguments (settings);
        arguments.addArray (juce::StringArray { path (in), "-o", path (scratch["out.wav"]), "--overwrite" });
        // at(0) throws on an empty result, which GoogleTest reports as a failure.
        const auto report = runTool (arguments).at (0).second;

        // Sample by sample, the curve's gain against its gain at a whisper.
        const auto driveGain = velmora::decibelsToGain (settings.drive);
        const auto ceilingGain = velmora::decibelsToGain (settings.ceiling);
        // Output divided by input for one driven sample. It must not be called with 0, which would
        // divide zero by zero.
        const auto gainOf = [&] (float d)
        {
            return static_cast<double> (velmora::shape (curve, d, d / ceilingGain, ceilingGain, normalisers)) / d;
        };

        juce::int64 bent = 0;

        for (int ch = 0; ch < read.getNumChannels(); ++ch)
            for (int i = 0; i < read.getNumSamples(); ++i)
            {
                const auto d = driveGain * read.getSample (ch, i);
                // The small-signal gain is taken on the sample's own side of zero, because the
                // asymmetric curve treats the two halves differently.
                const auto quiet = gainOf (d < 0.0f ? -1.0e-6f : 1.0e-6f);
                // The zero test comes first and short-circuits, which keeps gainOf away from
                // silence; a silent sample is never bent. With the hard curve, a driven sample of
                // 1.0 comes out at about 0.708, a gain well under 0.98855, so it counts.
                bent += (std::abs (d) > 0.0f && gainOf (d) < quiet * bentGain) ? 1 : 0;
            }

        // The two bounds make sure the signal has samples on both sides of the threshold. A count
        // of none or all would agree too easily.
        EXPECT_GT (bent, 0);
        EXPECT_LT (bent, report.numSamples);
        // A sample right at the threshold may fall either way through rounding, so the counts may
        // differ by up to two.
        EXPECT_NEAR (static_cast<double> (report.bentSamples), static_cast<double> (bent), 2.0);
    }

    // Hard is the identity up to the ceiling: it bends from 0.1 dB above it.
    const auto hard = bendPointsOf (Curve::hard);
    // Bend points are relative to the ceiling. Above it the hard curve's gain is ceiling / d,
    // which drops under 0.98855 once d passes 1 / 0.98855, about 1.0116 times the ceiling.
    EXPECT_NEAR (hard.positive, 1.0 / bentGain, 1.0e-5);
    EXPECT_NEAR (hard.negative, 1.0 / bentGain, 1.0e-5);
    EXPECT_GT (bendPointsOf (Curve::soft).positive, velmora::softKnee);
    EXPECT_GT (bendPointsOf (Curve::asym).negative, bendPointsOf (Curve::asym).positive) << "the gentler half bends later";
}

TEST_F (RenderTest, SummaryLineSaysWhatHappened)
{
    const auto in = input ("in.wav", FileFormat::wav, 16, 2, 48000.0, 0.5f, 1000);
    const auto out = scratch["out.wav"];

    // The report is filled in by hand, so each printed figure can be worked out: 20 log10 (0.5) =
    // -6.02 dBFS, 1.0 is 0.00 dBFS, 500 of 2000 samples is 25.00 %, and 1.234 s is rounded to
    // 1.23. Loudness is left unset, and the expected line then has no loudness part.
    Report report;
    report.inputPeak = 0.5f;
    report.outputPeak = 1.0f;
    report.numSamples = 2000;
    report.bentSamples = 500;
    report.limitedSamples = 7;
    report.seconds = 1.234;

    const auto line = summaryLine ({ in, out, FileFormat::wav, 16 }, report);
    EXPECT_EQ (line, path (in) + " -> " + path (out)
                         + ": input peak -6.02 dBFS, output peak 0.00 dBFS, bent 25.00 %, limited 7, 1.23 s");

    // A peak of zero has no finite level in decibels, and the line must say "-inf" for it.
    report.inputPeak = 0.0f;
    EXPECT_TRUE (summaryLine ({ in, out, FileFormat::wav, 16 }, report).contains ("input peak -inf dBFS"));
}
