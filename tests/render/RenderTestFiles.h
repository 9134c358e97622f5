#pragma once

#include "JuceCompat.h"
#include "Reports.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

/*  Files and references for the velmora-render tests: scratch folders, test
    signals written with JUCE's own writers (libsndfile's, for the formats
    JUCE does not write here), files read back the same way, independently of
    the tool, and what the plug-in plays for a signal, from the processor set
    up by hand as a host does.
*/
namespace velmora::render::test
{

using velmora::test::Settings;

/** A file's full path, as the tests type it on a command line. */
inline juce::String path (const juce::File& file)
{
    return file.getFullPathName();
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

using velmora::test::ScratchFolder;

/** A signal that passes every region of the curves: a sweep whose level rises
    from -40 dBFS to the peak, another phase on each channel, and a little
    deterministic noise. */
inline juce::AudioBuffer<float> testSignal (int numChannels, int numFrames, float peak)
{
    juce::AudioBuffer<float> signal (numChannels, numFrames);
    juce::Random random (1234);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        double phase = 0.7 * ch;

        for (int i = 0; i < numFrames; ++i)
        {
            const auto t = static_cast<double> (i) / numFrames;
            phase += 0.002 + 0.2 * t;
            const auto level = std::pow (10.0, (-40.0 + 40.0 * t) / 20.0) * (peak - 0.02);
            const auto noise = 0.02 * (random.nextDouble() * 2.0 - 1.0);
            signal.setSample (ch, i, static_cast<float> (level * std::sin (phase) + noise));
        }
    }

    return signal;
}

/** JUCE's own format of the same kind, where JUCE has one on this platform. */
inline std::unique_ptr<juce::AudioFormat> jucesFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::wav:  return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case FileFormat::caf:  break;
    }

    return {};
}

/** Writes with libsndfile, in any format and sample format it writes
    (SF_FORMAT_OGG | SF_FORMAT_OPUS, say). */
inline void writeWithLibsndfile (const juce::File& file, int sfFormat, const juce::AudioBuffer<float>& signal, double sampleRate)
{
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = static_cast<int> (sampleRate);
    info.channels = signal.getNumChannels();
    info.format = sfFormat;

    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (sf, nullptr) << file.getFullPathName() << ": " << sf_strerror (nullptr);

    std::vector<float> interleaved (static_cast<size_t> (signal.getNumChannels() * signal.getNumSamples()));

    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            interleaved[static_cast<size_t> (i * signal.getNumChannels() + ch)] = signal.getSample (ch, i);

    EXPECT_EQ (sf_writef_float (sf, interleaved.data(), signal.getNumSamples()), signal.getNumSamples());
    EXPECT_EQ (sf_close (sf), 0);
}

/** Writes with JUCE's writer for the format, as any other program would
    (libsndfile's for CAF, which JUCE reads and writes only on Apple's systems). */
inline void writeAudioFile (const juce::File& file, FileFormat format, const juce::AudioBuffer<float>& signal,
                            double sampleRate, int bitsPerSample)
{
    if (format == FileFormat::caf)
    {
        const auto subtype = bitsPerSample == 32 ? SF_FORMAT_FLOAT : bitsPerSample == 24 ? SF_FORMAT_PCM_24
                           : bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8;
        writeWithLibsndfile (file, SF_FORMAT_CAF | subtype, signal, sampleRate);
        return;
    }

    file.deleteFile();
    auto audioFormat = jucesFormat (format);
    std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (file));
    auto writer = velmora::compat::createWriterFor (*audioFormat, stream, sampleRate, signal.getNumChannels(), bitsPerSample);
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()));
}

struct ReadBack
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::String formatName;   // "WAV", "AIFF", "FLAC", "CAF", as formatName() says
};

/** Reads a whole file with libsndfile straight, for the formats JUCE does not read here. */
inline ReadBack readWithLibsndfile (const juce::File& file)
{
    ReadBack result;
    SF_INFO info {};
    auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (sf == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return result;
    }

    std::vector<float> interleaved (static_cast<size_t> (info.frames * info.channels));
    EXPECT_EQ (sf_readf_float (sf, interleaved.data(), info.frames), info.frames);
    sf_close (sf);

    result.samples.setSize (info.channels, static_cast<int> (info.frames));

    for (int i = 0; i < static_cast<int> (info.frames); ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            result.samples.setSample (ch, i, interleaved[static_cast<size_t> (i * info.channels + ch)]);

    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    result.sampleRate = info.samplerate;
    result.floatingPoint = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    result.bitsPerSample = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24
                         : subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8 : 32;
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_FLAC: result.formatName = "FLAC"; break;
        case SF_FORMAT_CAF:  result.formatName = "CAF"; break;
        default:             result.formatName = "other"; break;
    }

    return result;
}

/** Reads a whole file with JUCE's own readers, independently of the tool; by
    its contents, whatever its name. FLAC and CAF go through libsndfile
    straight: JUCE 7.0.5's FLAC reader shifts negative samples left, which
    the sanitizer build rightly stops at, and JUCE reads CAF only on Apple's
    systems. */
inline ReadBack readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file.createInputStream()));

    if (reader == nullptr)
        return readWithLibsndfile (file);

    ReadBack result;
    const auto numFrames = static_cast<int> (reader->lengthInSamples);
    result.samples.setSize (static_cast<int> (reader->numChannels), numFrames);
    reader->read (&result.samples, 0, numFrames, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.floatingPoint = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName().upToFirstOccurrenceOf (" ", false, false);
    return result;
}

/** The options for a settings row, as a user would type them. */
inline juce::StringArray parameterArguments (const Settings& s)
{
    namespace ID = velmora::parameters::ID;
    return { juce::String ("--") + ID::drive,   juce::String (s.drive),
             juce::String ("--") + ID::ceiling, juce::String (s.ceiling),
             juce::String ("--") + ID::mix,     juce::String (s.mix),
             juce::String ("--") + ID::output,  juce::String (s.output),
             juce::String ("--") + ID::mode,    juce::String (static_cast<int> (s.curve)) };
}

/** What the plug-in plays: the processor set up by hand as a host sets it
    up (parameters, layout, rate, prepare), then fed the signal in blocks. */
inline juce::AudioBuffer<float> processorOutput (const juce::AudioBuffer<float>& input, double sampleRate,
                                                 const Settings& settings, const juce::MemoryBlock* state = nullptr)
{
    VelmoraAudioProcessor processor;
    const auto numChannels = input.getNumChannels();
    EXPECT_TRUE (processor.setBusesLayout (velmora::buses::monoOrStereo (numChannels)));

    if (state != nullptr)
        velmora::test::restore (processor, *state);
    else
        velmora::test::apply (processor, settings);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, output.getNumSamples() - start);
        std::vector<float*> channels;

        for (int ch = 0; ch < numChannels; ++ch)
            channels.push_back (output.getWritePointer (ch, start));

        juce::AudioBuffer<float> block (channels.data(), numChannels, n);
        processor.processBlock (block, midi);
    }

    return output;
}

/** Runs the tool's core on a command line, in-process; the reports of the
    files it finished. Failures are thrown as the program would report them. */
inline std::vector<std::pair<Job, Report>> runTool (const juce::StringArray& arguments)
{
    std::vector<std::pair<Job, Report>> finished;
    run (parseOptions (arguments),
         [&finished] (const Job& job, const Report& report) { finished.emplace_back (job, report); });
    return finished;
}

/** The Failure a command line ends in, or none. */
inline std::optional<Failure> failureOf (const juce::StringArray& arguments)
{
    try
    {
        runTool (arguments);
    }
    catch (const Failure& failure)
    {
        return failure;
    }

    return {};
}

/** Samples that differ between two buffers of the same shape: bit for bit,
    or by more than a tolerance. Names the first. */
inline testing::AssertionResult samplesMatch (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                                              double tolerance = 0.0)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return testing::AssertionFailure() << "shape " << actual.getNumChannels() << " x " << actual.getNumSamples()
                                           << ", expected " << expected.getNumChannels() << " x " << expected.getNumSamples();

    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (ch, i), e = expected.getSample (ch, i);
            const auto same = tolerance > 0.0 ? std::abs (static_cast<double> (a) - e) <= tolerance
                                              : std::memcmp (&a, &e, sizeof (float)) == 0;

            if (! same)
                return testing::AssertionFailure() << "channel " << ch << ", sample " << i << ": " << a << ", expected " << e;
        }

    return testing::AssertionSuccess();
}

struct Outcome
{
    int exitCode = -1;
    juce::String text;
};

/** Runs a command and collects one of its output streams. */
inline Outcome runCommand (const juce::StringArray& commandLine, int stream)
{
    juce::ChildProcess process;
    Outcome outcome;

    if (! process.start (commandLine, stream))
    {
        ADD_FAILURE() << "cannot start " << commandLine.joinIntoString (" ");
        return outcome;
    }

    outcome.text = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (60000))
    {
        ADD_FAILURE() << "still running: " << commandLine.joinIntoString (" ");
        process.kill();
        return outcome;
    }

    outcome.exitCode = static_cast<int> (process.getExitCode());
    return outcome;
}

/** Runs the built velmora-render as a user runs it (after a command that
    starts it, such as env) and collects one of its output streams. */
inline Outcome runProgram (const juce::StringArray& arguments, int stream, juce::StringArray commandLine = {})
{
    commandLine.addArray (juce::StringArray { VELMORA_RENDER_COMMAND });
    commandLine.addArray (arguments);
    return runCommand (commandLine, stream);
}

/** Runs a shell command line, a pipeline say, in which "velmora-render"
    starts the built program; collects its stderr. */
inline Outcome runShell (const juce::String& commandLine)
{
    juce::StringArray program { VELMORA_RENDER_COMMAND };

    for (auto& word : program)
        word = word.quoted ('\'');

    return runCommand ({ "/bin/sh", "-c", commandLine.replace ("velmora-render", program.joinIntoString (" ")) },
                       juce::ChildProcess::wantStdErr);
}

inline Outcome standardOutput (const juce::StringArray& arguments) { return runProgram (arguments, juce::ChildProcess::wantStdOut); }
inline Outcome standardError (const juce::StringArray& arguments)  { return runProgram (arguments, juce::ChildProcess::wantStdErr); }

} // namespace velmora::render::test
