/*
 * Turns a parsed command line into rendered audio files and a report for each. Planning comes
 * first: every input is matched to an output, format and bit depth, and conflicts are refused
 * before any audio is processed. Each job then gets its own processor, which the input passes
 * through block by block, being metered, processed in place, limited where the output is integer,
 * metered again and written. Jobs may run side by side, sharing only the settings, a lock for
 * constructing processors and a flag that stops the run. Results and refusals are merged by input
 * index before they reach the caller's callbacks.
 */
#include "Renderer.h"
#include "BusLayouts.h"
#include "InOrder.h"
#include "Parameters.h"
#include "SavedStateText.h"

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace velmora::render
{
namespace
{
namespace ParamID = velmora::parameters::ID;

/** A saved state is a few hundred bytes; the processor refuses text over 64 KiB. */
constexpr juce::int64 maximumStateFileBytes = 1 << 20;

// Gives the value in real units, not JUCE's normalised 0 to 1. The id must belong to a registered
// parameter, because the pointer looked up is dereferenced unchecked.
float parameterValue (VelmoraAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// Besides being an exit status, this value marks a Failure as an interruption: renderFile rewords
// such a failure, and run stops for it even with --keep-going.
constexpr int interruptedExitCode = 130;

/** Lossy codecs have no bit depth; 24 bits keep everything they decode to
    within a step far below their own noise. */
constexpr int bitsForLossyInput = 24;

/** The bit depth a file keeps in the output format: its own, or the next
    size up that the format is written with. */
int keptBitDepth (const InputFile& input, FileFormat format)
{
    const auto& info = input.info();
    // A depth of 0 or less means the source has none, so 24 is used. A 20-bit source needs 20 and
    // ends up with 24 in a format that offers 16 and 24.
    const auto needed = info.floatingPoint ? 32 : info.bitsPerSample > 0 ? info.bitsPerSample : bitsForLossyInput;

    // The first depth that is large enough wins, so the result is the smallest fit only as long as
    // bitDepthsOf lists depths in ascending order.
    for (auto bits : bitDepthsOf (format))
        if (bits >= needed)
            return bits;

    fail (input.name() + " is " + juce::String (needed) + "-bit" + (info.floatingPoint ? " float" : "")
          + ", more than " + formatName (format) + " holds: give --bits 24 or --bits 16");
}

/** A new processor draws on state that JUCE shares across a process (the
    parameters' timer thread among it), which is not made for being set up
    from several threads at once: jobs take turns for the constructor, and
    only that. */
std::mutex& setUpLock()
{
    // A function-local static is initialised once even when several jobs arrive here together for
    // the first time.
    static std::mutex lock;
    return lock;
}

double toDecibels (double gain)
{
    // A gain of 0.5 gives about -6.02 dB. Zero has no logarithm and becomes minus infinity, which
    // decibelText prints as "-inf" and jsonNumber turns into null.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

juce::String decibelText (double decibels, int decimals = 2)
{
    return std::isfinite (decibels) ? juce::String (decibels, decimals) : juce::String ("-inf");
}

/** Counts the samples past the bend points and the peak of a block. */
class InputMeter
{
public:
    // The thresholds are worked out once, here, so the processor must already hold its final
    // parameter values; later changes to them would not be noticed.
    explicit InputMeter (VelmoraAudioProcessor& processor)
    {
        const auto curve = velmora::curveFromModeValue (parameterValue (processor, ParamID::mode));
        const auto points = bendPointsOf (curve);

        // In the input's own terms: the chain drives x by driveGain and bends
        // it relative to ceilingGain, with the gains the engine uses.
        const auto scale = static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::ceiling)))
                         / static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::drive)));
        above = static_cast<float> (points.positive * scale);
        // bendPointsOf returns both points as positive magnitudes, hence the minus sign for the
        // lower threshold.
        below = static_cast<float> (-points.negative * scale);
    }

    // Adds to what the report already holds, so it is called once per block. It has to see the
    // block before processBlock overwrites it with the output.
    void measure (const juce::AudioBuffer<float>& block, Report& report) const noexcept
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const auto* x = block.getReadPointer (ch);
            std::int32_t peakBits = 0;
            int bent = 0;

            // Branch-free, so that the compiler vectorises it: the peak is
            // taken over the magnitudes' bit patterns, which order as their
            // values do, with every infinity and NaN above the largest finite
            // float. Neither is a peak (as for the processor's meter); NaN is
            // not bent either. above > 0 > below, so one sample counts once.
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                std::int32_t bits;
                std::memcpy (&bits, x + i, sizeof (bits));
                // Clearing the sign bit yields the magnitude, so -0.5 and 0.5 compare as equal.
                bits &= 0x7fffffff;
                peakBits = std::max (peakBits, bits < infinityBits ? bits : 0);
                bent += static_cast<int> (x[i] > above) + static_cast<int> (x[i] < below);
            }

            float blockPeak;
            // The winning pattern is turned back into a float. A block holding nothing but NaN or
            // infinity leaves 0 here and so cannot raise the peak.
            std::memcpy (&blockPeak, &peakBits, sizeof (blockPeak));
            report.inputPeak = std::max (report.inputPeak, blockPeak);
            report.bentSamples += bent;
        }
    }

private:
    static constexpr std::int32_t infinityBits = 0x7f800000;

    float above = 0.0f, below = 0.0f;
};

/** Limits integer output to full scale (so that nothing wraps or relies on
    the writer's own clipping) and takes the output peak. */
void limitAndMeasureOutput (juce::AudioBuffer<float>& block, bool limitToFullScale, Report& report) noexcept
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* y = block.getWritePointer (ch);
        const auto n = block.getNumSamples();

        if (limitToFullScale)
        {
            juce::int64 over = 0;

            // Counting has to come before clipping, since afterwards no sample would lie beyond
            // full scale. Exactly 1.0 or -1.0 is not counted.
            for (int i = 0; i < n; ++i)
                over += std::abs (y[i]) > 1.0f ? 1 : 0;

            if (over > 0)
                juce::FloatVectorOperations::clip (y, y, -1.0f, 1.0f, n);

            report.limitedSamples += over;
        }

        // Taken after the limiting, so an integer output peaks at 1.0 (0 dBFS) at most, while a
        // float output can report a peak above that.
        report.outputPeak = std::max (report.outputPeak, block.getMagnitude (ch, 0, n));
    }
}

/** Integrated loudness and true peak (EBU R 128, ITU-R BS.1770), block by
    block through libebur128. Its histogram mode keeps the memory fixed
    however long the file; a mono file counts as played on both sides, as
    loudness meters take mono. */
class LoudnessMeter
{
public:
    // The interleaving buffer is allocated once for a full block; add relies on that size and
    // never grows it.
    LoudnessMeter (int numChannels, double sampleRate)
        : state (ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM)),
          interleaved (static_cast<size_t> (numChannels * blockSize))
    {
        if (state == nullptr)
            fail ("cannot measure loudness at " + juce::String (static_cast<juce::int64> (sampleRate)) + " Hz");

        // Counting the one channel twice doubles its energy, which reads about 3 LU higher than a
        // single channel would.
        if (numChannels == 1)
            ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);
    }

    // The block must have the channel count given to the constructor and at most blockSize frames,
    // or the writes would run past the buffer.
    void add (const juce::AudioBuffer<float>& block)
    {
        const auto numChannels = block.getNumChannels();

        // libebur128 takes frames with their channels side by side, whereas JUCE keeps a separate
        // array per channel. In stereo, frame 5 of channel 1 goes to index 5 * 2 + 1 = 11.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                interleaved[static_cast<size_t> (i * numChannels + ch)] = block.getSample (ch, i);

        ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<size_t> (block.getNumSamples()));
    }

    Loudness result() const
    {
        Loudness loudness;
        // The loudness comes back already in LUFS, and as minus infinity when nothing was loud
        // enough to pass the gate. The true peaks below are linear gains and still need
        // converting.
        ebur128_loudness_global (state.get(), &loudness.lufs);
        double truePeak = 0.0;

        for (unsigned ch = 0; ch < state->channels; ++ch)
        {
            double channelPeak = 0.0;
            ebur128_true_peak (state.get(), ch, &channelPeak);
            truePeak = std::max (truePeak, channelPeak);
        }

        loudness.truePeakDb = toDecibels (truePeak);
        return loudness;
    }

private:
    struct Destroy
    {
        // ebur128_destroy wants the address of a pointer, which it sets to null; the by-value
        // parameter serves as that pointer.
        void operator() (ebur128_state* s) const noexcept { ebur128_destroy (&s); }
    };

    std::unique_ptr<ebur128_state, Destroy> state;
    std::vector<float> interleaved;
};
} // namespace

//==============================================================================
bool processorRestores (const juce::MemoryBlock& state)
{
    // The state is only parsed against a fresh processor's parameters, not applied. This
    // constructor does not take setUpLock, so the call belongs before the jobs start, which is
    // where run makes it through loadStateFile.
    const VelmoraAudioProcessor processor;
    return savedstate::readState (state.getData(), static_cast<int> (state.getSize()), processor.getParameters()).has_value();
}

juce::MemoryBlock loadStateFile (const juce::File& file)
{
    const auto name = displayPath (file);

    if (! file.existsAsFile())
        fail ("--state " + name + ": no such file");

    // Checked before loading, so that a huge file named by mistake is not pulled into memory.
    if (file.getSize() > maximumStateFileBytes)
        fail ("--state " + name + " is not a state saved by Velmora (far too large)");

    juce::MemoryBlock state;

    if (! file.loadFileAsData (state))
        fail ("--state " + name + ": cannot read it");

    if (! processorRestores (state))
        fail ("--state " + name + " is not a state Velmora can restore (wrong kind of file, or damaged)");

    // The raw bytes are returned, not the parsed values: createProcessor hands them to each job's
    // processor, which restores them itself.
    return state;
}

std::unique_ptr<VelmoraAudioProcessor> createProcessor (const RenderSettings& settings, int numChannels, double sampleRate)
{
    // The lock is held only inside this lambda and released as it returns, so the rest of the
    // setup can run in parallel.
    auto processor = []
    {
        const std::scoped_lock turn (setUpLock());
        return std::make_unique<VelmoraAudioProcessor>();
    }();

    if (! processor->setBusesLayout (buses::monoOrStereo (numChannels)))
        fail ("the processor refuses " + juce::String (numChannels) + " channels");

    if (settings.state.has_value())
        processor->setStateInformation (settings.state->getData(), static_cast<int> (settings.state->getSize()));

    // Values named on the command line come after the state so that they win: a state with a drive
    // of 6 dB and an option asking for 3 dB renders at 3 dB.
    for (const auto& [id, value] : settings.parameterValues)
        parameters::setRealValue (processor->apvts, id, value);

    // After the parameters: prepareToPlay starts every ramp at its value.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

//==============================================================================
std::vector<Job> planJobs (const Options& options, std::vector<Refusal>* refused)
{
    // With refused null, the first failure is thrown. Otherwise failures of single inputs are
    // collected there, but problems with the destination itself are still thrown, as they affect
    // every job.
    const auto& destination = options.destination;
    // An existing directory counts as a folder even without a trailing separator. Otherwise a lone
    // input's destination is taken as the output file itself.
    const auto intoFolder = options.inputs.size() > 1 || options.destinationNamedAsFolder || destination.isDirectory();

    if (intoFolder)
    {
        if (destination.existsAsFile())
            fail (displayPath (destination) + " is a file: several inputs need a folder to go into");

        // Only the last folder of the path may be missing; its parent has to exist already.
        if (! destination.isDirectory() && ! destination.getParentDirectory().isDirectory())
            fail ("cannot create the folder " + displayPath (destination) + ": "
                  + displayPath (destination.getParentDirectory()) + " does not exist");
    }
    else if (! destination.getParentDirectory().isDirectory())
    {
        fail ("cannot write " + displayPath (destination) + ": the folder "
              + displayPath (destination.getParentDirectory()) + " does not exist");
    }

    // A single output named for a format (out.flac) is written in it.
    const auto namedFormat = intoFolder ? std::nullopt : formatFromExtension (destination);

    if (namedFormat.has_value() && options.format.has_value() && namedFormat != options.format)
        fail (displayPath (destination) + " is named for " + formatName (*namedFormat) + ", but --format asks for "
              + formatName (*options.format), exitUsage);

    // Plans one input or throws. It sees only the jobs accepted so far, so an input that was
    // refused does not reserve its output name.
    const auto planOne = [&] (int index, const std::vector<Job>& planned)
    {
        const auto& file = options.inputs.getReference (index);
        // Opened here just for the facts in info; renderFile opens the file again when its job
        // runs.
        const InputFile input (file);
        const auto& info = input.info();

        Job job;
        job.index = index;
        job.input = file;
        // The format is chosen in this order: --format, the extension of a single named output,
        // the format the input is written as, and finally WAV.
        job.format = options.format.value_or (namedFormat.value_or (info.writtenAs.value_or (FileFormat::wav)));

        if (options.bitsPerSample.has_value())
        {
            if (! bitDepthsOf (job.format).contains (*options.bitsPerSample))
                fail ("--bits " + juce::String (*options.bitsPerSample) + " does not fit " + formatName (job.format)
                      + " (the output format of " + displayPath (file) + "): use another --format for 32-bit float", exitUsage);

            job.bitsPerSample = *options.bitsPerSample;
        }
        else
        {
            job.bitsPerSample = keptBitDepth (input, job.format);
        }

        job.output = intoFolder ? destination.getChildFile (outputFileName (file, job.format)) : destination;

        if (! canWrite (job.format, info.sampleRate, info.numChannels, job.bitsPerSample))
            fail (formatName (job.format) + " cannot hold " + juce::String (job.bitsPerSample) + "-bit audio at "
                  + juce::String (static_cast<juce::int64> (info.sampleRate)) + " Hz (" + displayPath (file) + ")");

        // Several inputs going into one folder can lead to the same output name; without this
        // check the later job would replace the earlier one's result.
        for (const auto& other : planned)
            if (other.output == job.output)
                fail (displayPath (other.input) + " and " + displayPath (job.input) + " would both be written to "
                      + displayPath (job.output));

        if (job.output.isDirectory())
            fail (displayPath (job.output) + " is a folder");

        // Compared with every input, including those still to be planned and those refused.
        // --overwrite does not lift this rule. isSameFile is asked as well because one file can be
        // reached by different paths.
        for (const auto& other : options.inputs)
            if (other == job.output || isSameFile (other, job.output))
                fail (displayPath (job.output) + " is an input: an output never replaces an input");

        if (job.output.exists() && ! options.overwrite)
            fail (displayPath (job.output) + " exists: add --overwrite to replace it");

        return job;
    };

    std::vector<Job> jobs;

    // A refused input leaves no gap in jobs, so a job's position there can differ from its
    // input's; job.index keeps the input's position for ordering the reports.
    for (int i = 0; i < options.inputs.size(); ++i)
    {
        try
        {
            jobs.push_back (planOne (i, jobs));
        }
        catch (Failure& failure)
        {
            // Caught by reference, so the input recorded here travels with the exception if it is
            // thrown again below.
            failure.input = options.inputs[i];

            // A command line that makes no sense stops the run, whatever.
            if (refused == nullptr || failure.exitCode == exitUsage)
                throw;

            refused->push_back ({ i, failure });
        }
    }

    return jobs;
}

void prepareDestination (const Options& options)
{
    // Unlike in planJobs, an existing directory needs no mention here, since there would be
    // nothing to create. run calls this only after planning, so a plan that fails leaves no new
    // folder behind.
    const auto intoFolder = options.inputs.size() > 1 || options.destinationNamedAsFolder;

    if (intoFolder && ! options.destination.isDirectory())
    {
        const auto result = options.destination.createDirectory();

        if (result.failed())
            fail ("cannot create the folder " + displayPath (options.destination) + " (" + result.getErrorMessage() + ")");
    }
}

//==============================================================================
BendPoints bendPointsOf (Curve curve)
{
    const auto normalisers = velmora::CurveNormalisers::compute();

    // The curves scale with the ceiling, so at a ceiling gain of 1 the driven
    // sample d and u are the same number.
    const auto gainAt = [&] (double u)
    {
        // Output divided by input is the gain at this level. x must not be zero, which is why the
        // search starts at 1.0e-4.
        const auto x = static_cast<float> (u);
        return static_cast<double> (velmora::shape (curve, x, x, 1.0f, normalisers)) / static_cast<double> (x);
    };

    const auto bendPoint = [&] (double sign)
    {
        // At this level the curve is taken as still straight, and its gain is the reference that
        // bending is measured from.
        const auto quietGain = gainAt (sign * 1.0e-4);
        // The threshold as a linear factor: 0.1 dB, for example, would put the bend where the gain
        // has dropped to about 0.9886 of the quiet gain.
        const auto bentGain = quietGain * std::pow (10.0, -bendThresholdDb / 20.0);

        // The gain only falls as |u| grows; by |u| = 1000 every curve is far
        // past the threshold.
        double low = 1.0e-4, high = 1.0e3;

        // Bisection: low stays where the gain is above bentGain and high where it is at or below.
        // Eighty halvings of a range of about 1000 exhaust a double's precision, so no tolerance
        // test is needed.
        for (int i = 0; i < 80; ++i)
        {
            const auto middle = 0.5 * (low + high);
            (gainAt (sign * middle) > bentGain ? low : high) = middle;
        }

        return static_cast<float> (high);
    };

    return { bendPoint (1.0), bendPoint (-1.0) };
}

Report renderInput (InputFile& input, OutputFile& output, bool limitToFullScale, const RenderSettings& settings,
                    const std::function<bool (juce::int64)>& keepGoing)
{
    const auto& info = input.info();
    const auto numChannels = info.numChannels;

    auto processor = createProcessor (settings, numChannels, info.sampleRate);
    // Built after createProcessor has applied the state and the options, because the meter reads
    // drive, ceiling and mode in its constructor.
    const InputMeter inputMeter (*processor);
    std::optional<LoudnessMeter> inputLoudness, outputLoudness;

    if (settings.measureLoudness)
    {
        inputLoudness.emplace (numChannels, info.sampleRate);
        outputLoudness.emplace (numChannels, info.sampleRate);
    }

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    Report report;
    juce::int64 framesDone = 0;

    // A read of 0 frames ends the loop, so an empty input yields a report with zero samples and
    // peaks.
    while (const auto n = input.read (buffer.getArrayOfWritePointers(), blockSize))
    {
        // A view of the same memory, not a copy, cut to the n frames read. Without it a short last
        // block would be processed with leftovers of the previous one at its end.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        inputMeter.measure (block, report);

        if (inputLoudness.has_value())
            inputLoudness->add (block);

        // Replaces the samples in place: what measures the input must come before this line, and
        // what measures or writes the output after it.
        processor->processBlock (block, midi);
        limitAndMeasureOutput (block, limitToFullScale, report);

        if (outputLoudness.has_value())
            outputLoudness->add (block);

        output.write (block.getArrayOfReadPointers(), n);
        framesDone += n;

        // Asked once per block, after it is written, so an interruption takes effect within one
        // block. The exception leaves before renderFile can commit.
        if (keepGoing && ! keepGoing (framesDone))
            fail ("interrupted", interruptedExitCode);
    }

    input.finish();

    // Counts samples over all channels, as bentSamples does, so that their ratio is a true share:
    // 48000 stereo frames are 96000 samples.
    report.numSamples = framesDone * numChannels;
    report.sampleRate = info.sampleRate;
    report.numChannels = numChannels;
    report.lengthDeclared = info.lengthDeclared;

    // Read back from the processor, so the report shows what was in effect, including values from
    // the state or defaults that no option named.
    for (const auto* p : parameters::floatParameters)
        report.parameterValues.emplace_back (p->id, parameterValue (*processor, p->id));

    report.parameterValues.emplace_back (ParamID::mode, parameterValue (*processor, ParamID::mode));

    if (settings.measureLoudness)
    {
        report.inputLoudness = inputLoudness->result();
        report.outputLoudness = outputLoudness->result();
    }

    return report;
}

Report renderFile (const Job& job, const RenderSettings& settings, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();

    InputFile input (job.input);
    const auto& info = input.info();
    // Nothing is final until commit, which is reached only when renderInput has returned normally.
    OutputFile output (job.output, job.format, info.sampleRate, info.numChannels, job.bitsPerSample);

    try
    {
        // Depths below 32 are integer and need limiting; 32-bit output is float and keeps samples
        // beyond full scale.
        auto report = renderInput (input, output, job.bitsPerSample < 32, settings, [&] (juce::int64 done)
        {
            return ! progress || progress (job, done, info.lengthInFrames);
        });

        output.commit();
        report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return report;
    }
    catch (const Failure& failure)
    {
        // Only an interruption is reworded, to name the output that is missing; other failures
        // pass on unchanged.
        if (failure.exitCode == interruptedExitCode)
            fail ("interrupted: " + displayPath (job.output) + " was not written", interruptedExitCode);

        throw;
    }
}

//==============================================================================
namespace
{
double bentPercent (const Report& report)
{
    // For example, 480 bent samples of 96000 are 0.5 percent. An empty file gives 0 instead of
    // dividing by zero.
    return report.numSamples > 0 ? 100.0 * static_cast<double> (report.bentSamples) / static_cast<double> (report.numSamples) : 0.0;
}

juce::String signedText (double decibels)
{
    return (decibels >= 0.0 ? "+" : "") + decibelText (decibels, 1);
}

/** Rounded to what the figure means; JSON has no infinity, so the level of
    silence is null. */
juce::var jsonNumber (double value, int decimals = 2)
{
    // With two decimals, -3.14159 becomes -314.159, is rounded to -314 and comes out as -3.14. NaN
    // becomes null just as infinity does.
    const auto scale = std::pow (10.0, decimals);
    return std::isfinite (value) ? juce::var (std::round (value * scale) / scale) : juce::var();
}
} // namespace

juce::String summaryLine (const Job& job, const Report& report)
{
    auto line = displayPath (job.input) + " -> " + displayPath (job.output)
              + ": input peak " + decibelText (toDecibels (report.inputPeak)) + " dBFS"
              + ", output peak " + decibelText (toDecibels (report.outputPeak)) + " dBFS"
              + ", bent " + juce::String (bentPercent (report), 2) + " %"
              + ", limited " + juce::String (report.limitedSamples);

    if (report.inputLoudness.has_value() && report.outputLoudness.has_value())
    {
        const auto& in = *report.inputLoudness;
        const auto& out = *report.outputLoudness;
        line << ", loudness " << decibelText (in.lufs, 1) << " -> " << decibelText (out.lufs, 1) << " LUFS";

        // Silence on either side has a loudness of minus infinity, and the difference would be
        // infinite or NaN, so the gain is left out.
        if (std::isfinite (in.lufs) && std::isfinite (out.lufs))
            line << " (" << signedText (out.lufs - in.lufs) << " LU)";

        line << ", true peak " << decibelText (in.truePeakDb, 1) << " -> " << decibelText (out.truePeakDb, 1) << " dBTP";
    }

    line << ", " << juce::String (report.seconds, 2) << " s";

    if (! report.lengthDeclared)
        line << " (no length in its header: read to the end)";

    return line;
}

juce::String jsonLine (const Job& job, const Report& report)
{
    // This local name hides the parameters namespace, which is why the mode's choices are reached
    // by their full path below.
    juce::DynamicObject::Ptr parameters (new juce::DynamicObject());

    for (const auto& [id, value] : report.parameterValues)
    {
        // The mode's value is an index, so its lower-case name is written instead; the other
        // parameters are rounded to six decimals.
        if (id == ParamID::mode)
            parameters->setProperty (id, juce::String (velmora::parameters::mode.choices[static_cast<size_t> (curveFromModeValue (value))]).toLowerCase());
        else
            parameters->setProperty (id, jsonNumber (value, 6));
    }

    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("input", displayPath (job.input));
    line->setProperty ("output", displayPath (job.output));
    line->setProperty ("parameters", parameters.get());
    line->setProperty ("sample_rate", report.sampleRate);
    line->setProperty ("channels", report.numChannels);
    line->setProperty ("frames", report.numChannels > 0 ? report.numSamples / report.numChannels : 0);
    line->setProperty ("length_declared", report.lengthDeclared);
    line->setProperty ("input_peak_dbfs", jsonNumber (toDecibels (report.inputPeak)));
    line->setProperty ("output_peak_dbfs", jsonNumber (toDecibels (report.outputPeak)));

    if (report.inputLoudness.has_value() && report.outputLoudness.has_value())
    {
        line->setProperty ("input_loudness_lufs", jsonNumber (report.inputLoudness->lufs));
        line->setProperty ("output_loudness_lufs", jsonNumber (report.outputLoudness->lufs));
        // If either side is silent the difference is not finite, and jsonNumber writes null.
        line->setProperty ("loudness_gain_lu", jsonNumber (report.outputLoudness->lufs - report.inputLoudness->lufs));
        line->setProperty ("input_true_peak_dbtp", jsonNumber (report.inputLoudness->truePeakDb));
        line->setProperty ("output_true_peak_dbtp", jsonNumber (report.outputLoudness->truePeakDb));
    }

    line->setProperty ("bent_percent", jsonNumber (bentPercent (report)));
    line->setProperty ("limited_samples", report.limitedSamples);
    line->setProperty ("seconds", jsonNumber (report.seconds, 3));
    // The second argument asks JUCE to put everything on one line, so each file's report is one
    // line of JSON.
    return juce::JSON::toString (line.get(), true);
}

juce::String jsonLine (const Failure& failure)
{
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    // A failure that belongs to no particular input carries a default File and is reported with a
    // null input.
    line->setProperty ("input", failure.input == juce::File() ? juce::var() : juce::var (displayPath (failure.input)));
    line->setProperty ("error", juce::String (failure.what()));
    return juce::JSON::toString (line.get(), true);
}

int defaultJobCount()
{
    // hardware_concurrency may return 0 when the number of cores is unknown; at least one thread
    // is needed to do the work.
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

int run (const Options& options, const Finished& finished, const Failed& failed, const Progress& progress)
{
    RenderSettings settings { {}, options.parameterValues, options.loudness };

    // Read and checked once before planning; every job then shares the same bytes, read-only.
    if (options.stateFile.has_value())
        settings.state = loadStateFile (*options.stateFile);

    std::vector<Refusal> refusals;
    // Passing null without --keep-going makes planJobs throw at the first input it cannot accept,
    // before anything is rendered.
    const auto jobs = planJobs (options, options.keepGoing ? &refusals : nullptr);
    // Must be noted before prepareDestination may create the folder, as the clean-up at the end
    // depends on it.
    const auto folderExisted = options.destination.isDirectory();

    if (! jobs.empty())
        prepareDestination (options);

    // The policy: a failure stops the run unless --keep-going, an
    // interruption always does.
    const auto stopsTheRun = [&] (const Failure& f) { return ! options.keepGoing || f.exitCode == interruptedExitCode; };
    // Set by a job whose failure ends the run, and read by the others in their progress callback,
    // so they give up at their next block.
    std::atomic<bool> stopping { false };

    // A job's result; neither for a job that gave up because another one
    // stopped the run: it says nothing itself.
    struct Outcome
    {
        std::optional<Report> report;
        std::optional<Failure> failure;
    };

    // Every job is independent (its own input, processor and output), so a
    // file renders to the same bytes whatever else runs beside it.
    const auto renderJob = [&] (size_t i)
    {
        Outcome outcome;
        bool stoppedForAnother = false;

        try
        {
            outcome.report = renderFile (jobs[i], settings, [&] (const Job& job, juce::int64 done, juce::int64 total)
            {
                // Remembers why the render was cut short. If another job stopped the run, this
                // one's "interrupted" failure is dropped below; if the caller's progress said no,
                // it counts as a real interruption.
                stoppedForAnother = stopping;
                return ! stoppedForAnother && (! progress || progress (job, done, total));
            });
        }
        catch (const Failure& failure)
        {
            outcome.failure = failure;
        }
        catch (const std::exception& e)
        {
            // Other exceptions, such as a failed allocation, become this job's Failure, so they
            // follow the same --keep-going policy.
            outcome.failure = Failure (displayPath (jobs[i].input) + ": " + e.what(), exitFailure);
        }

        if (stoppedForAnother)
            return Outcome {};

        if (outcome.failure.has_value())
        {
            outcome.failure->input = jobs[i].input;

            if (stopsTheRun (*outcome.failure))
                stopping = true;
        }

        return outcome;
    };

    std::optional<Failure> stoppedBy;
    int numFailed = 0, numFinished = 0;
    auto refusal = refusals.begin();

    // Merges the refusals from planning into the results. If input 1 was refused and inputs 0 and
    // 2 became jobs, refusal 1 is reported just before job 2. This relies on both sequences
    // running in ascending input order.
    const auto reportRefusalsBefore = [&] (int inputIndex)
    {
        // The count goes up even when the caller gave no failed callback, because run returns it.
        for (; refusal != refusals.end() && refusal->input < inputIndex; ++refusal, ++numFailed)
            if (failed)
                failed (refusal->failure);
    };

    const auto numThreads = static_cast<size_t> (options.jobs > 0 ? options.jobs : defaultJobCount());

    inOrder (jobs.size(), numThreads, stopping, renderJob, [&] (size_t i, Outcome&& outcome)
    {
        reportRefusalsBefore (jobs[i].index);

        if (outcome.report.has_value())
        {
            ++numFinished;
            // Called without a check, so finished must be set, whereas failed and progress may be
            // empty.
            finished (jobs[i], *outcome.report);
        }
        else if (outcome.failure.has_value())
        {
            ++numFailed;

            if (! stopsTheRun (*outcome.failure))
            {
                if (failed)
                    failed (*outcome.failure);
            }
            else if (! stoppedBy.has_value())
            {
                // Only the first failure that stops the run is kept. It is not passed to the
                // failed callback but thrown at the end, so it is not reported twice.
                stoppedBy = outcome.failure;
            }
        }
    });

    // The number of inputs is above every index, so this reports the refusals that come after the
    // last job, or all of them when there were no jobs.
    reportRefusalsBefore (options.inputs.size());

    if (stoppedBy.has_value())
    {
        // A folder made for this run goes again if nothing was finished in it.
        if (numFinished == 0 && ! folderExisted && options.destination.isDirectory())
            options.destination.deleteFile();

        throw *stoppedBy;
    }

    // Inputs refused in planning and jobs that failed later both count; 0 means every input was
    // rendered.
    return numFailed;
}

} // namespace velmora::render
