#include "Renderer.h"
#include "BusLayouts.h"
#include "Parameters.h"
#include "dsp/ExactlyEqual.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmora::render
{
namespace
{
namespace ParamID = velmora::parameters::ID;

/** A saved state is a few hundred bytes; the processor refuses text over 64 KiB. */
constexpr juce::int64 maximumStateFileBytes = 1 << 20;

std::vector<float> normalisedValuesAfterRestore (const juce::MemoryBlock& state, float sentinel)
{
    VelmoraAudioProcessor processor;

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (sentinel);

    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

float parameterValue (VelmoraAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** Lossy codecs have no bit depth; 24 bits keep everything they decode to
    within a step far below their own noise. */
constexpr int bitsForLossyInput = 24;

/** The bit depth a file keeps in the output format: its own, or the next
    size up that the format is written with. */
int keptBitDepth (const InputFile& input, FileFormat format)
{
    const auto& info = input.info();
    const auto needed = info.floatingPoint ? 32 : info.bitsPerSample > 0 ? info.bitsPerSample : bitsForLossyInput;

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
    static std::mutex lock;
    return lock;
}

juce::String decibelText (float gain)
{
    if (! (gain > 0.0f))
        return "-inf";

    return juce::String (20.0 * std::log10 (static_cast<double> (gain)), 2);
}

/** Counts the samples past the bend points and the peak of a block. */
class InputMeter
{
public:
    explicit InputMeter (VelmoraAudioProcessor& processor)
    {
        const auto curve = velmora::curveFromModeValue (parameterValue (processor, ParamID::mode));
        const auto points = bendPointsOf (curve);

        // In the input's own terms: the chain drives x by driveGain and bends
        // it relative to ceilingGain, with the gains the engine uses.
        const auto scale = static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::ceiling)))
                         / static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::drive)));
        above = static_cast<float> (points.positive * scale);
        below = static_cast<float> (-points.negative * scale);
    }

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
                bits &= 0x7fffffff;
                peakBits = std::max (peakBits, bits < infinityBits ? bits : 0);
                bent += static_cast<int> (x[i] > above) + static_cast<int> (x[i] < below);
            }

            float blockPeak;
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

            for (int i = 0; i < n; ++i)
                over += std::abs (y[i]) > 1.0f ? 1 : 0;

            if (over > 0)
                juce::FloatVectorOperations::clip (y, y, -1.0f, 1.0f, n);

            report.limitedSamples += over;
        }

        report.outputPeak = std::max (report.outputPeak, block.getMagnitude (ch, 0, n));
    }
}
} // namespace

//==============================================================================
bool processorRestores (const juce::MemoryBlock& state)
{
    const auto fromBottom = normalisedValuesAfterRestore (state, 0.0f);
    const auto fromTop = normalisedValuesAfterRestore (state, 1.0f);

    return std::equal (fromBottom.begin(), fromBottom.end(), fromTop.begin(), fromTop.end(),
                       [] (float a, float b) { return velmora::exactlyEqual (a, b); });
}

juce::MemoryBlock loadStateFile (const juce::File& file)
{
    const auto name = displayPath (file);

    if (! file.existsAsFile())
        fail ("--state " + name + ": no such file");

    if (file.getSize() > maximumStateFileBytes)
        fail ("--state " + name + " is not a state saved by Velmora (far too large)");

    juce::MemoryBlock state;

    if (! file.loadFileAsData (state))
        fail ("--state " + name + ": cannot read it");

    if (! processorRestores (state))
        fail ("--state " + name + " is not a state Velmora can restore (wrong kind of file, or damaged)");

    return state;
}

std::unique_ptr<VelmoraAudioProcessor> createProcessor (const RenderSettings& settings, int numChannels, double sampleRate)
{
    auto processor = []
    {
        const std::scoped_lock turn (setUpLock());
        return std::make_unique<VelmoraAudioProcessor>();
    }();

    if (! processor->setBusesLayout (buses::monoOrStereo (numChannels)))
        fail ("the processor refuses " + juce::String (numChannels) + " channels");

    if (settings.state.has_value())
        processor->setStateInformation (settings.state->getData(), static_cast<int> (settings.state->getSize()));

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
    const auto& destination = options.destination;
    const auto intoFolder = options.inputs.size() > 1 || options.destinationNamedAsFolder || destination.isDirectory();

    if (intoFolder)
    {
        if (destination.existsAsFile())
            fail (displayPath (destination) + " is a file: several inputs need a folder to go into");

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

    const auto planOne = [&] (int index, const std::vector<Job>& planned)
    {
        const auto& file = options.inputs.getReference (index);
        const InputFile input (file);
        const auto& info = input.info();

        Job job;
        job.index = index;
        job.input = file;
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

        for (const auto& other : planned)
            if (other.output == job.output)
                fail (displayPath (other.input) + " and " + displayPath (job.input) + " would both be written to "
                      + displayPath (job.output));

        if (job.output.isDirectory())
            fail (displayPath (job.output) + " is a folder");

        for (const auto& other : options.inputs)
            if (other == job.output || isSameFile (other, job.output))
                fail (displayPath (job.output) + " is an input: an output never replaces an input");

        if (job.output.exists() && ! options.overwrite)
            fail (displayPath (job.output) + " exists: add --overwrite to replace it");

        return job;
    };

    std::vector<Job> jobs;

    for (int i = 0; i < options.inputs.size(); ++i)
    {
        try
        {
            jobs.push_back (planOne (i, jobs));
        }
        catch (const Failure& failure)
        {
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
        const auto x = static_cast<float> (u);
        return static_cast<double> (velmora::shape (curve, x, x, 1.0f, normalisers)) / static_cast<double> (x);
    };

    const auto bendPoint = [&] (double sign)
    {
        const auto quietGain = gainAt (sign * 1.0e-4);
        const auto bentGain = quietGain * std::pow (10.0, -bendThresholdDb / 20.0);

        // The gain only falls as |u| grows; by |u| = 1000 every curve is far
        // past the threshold.
        double low = 1.0e-4, high = 1.0e3;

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
    const InputMeter inputMeter (*processor);

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    Report report;
    juce::int64 framesDone = 0;

    while (const auto n = input.read (buffer.getArrayOfWritePointers(), blockSize))
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        inputMeter.measure (block, report);
        processor->processBlock (block, midi);
        limitAndMeasureOutput (block, limitToFullScale, report);
        output.write (block.getArrayOfReadPointers(), n);

        framesDone += n;

        if (keepGoing && ! keepGoing (framesDone))
            fail ("interrupted", 130);
    }

    input.finish();

    report.numSamples = framesDone * numChannels;
    return report;
}

Report renderFile (const Job& job, const RenderSettings& settings, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();

    InputFile input (job.input);
    const auto& info = input.info();

    const auto output = std::make_unique<OutputFile> (job.output, job.format, info.sampleRate, info.numChannels, job.bitsPerSample);

    try
    {
        auto report = renderInput (input, *output, job.bitsPerSample < 32, settings, [&] (juce::int64 done)
        {
            return ! progress || progress (job, done, info.lengthInFrames);
        });

        output->commit();
        report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return report;
    }
    catch (const Failure& failure)
    {
        if (failure.exitCode == 130)
            fail ("interrupted: " + displayPath (job.output) + " was not written", 130);

        throw;
    }
}

juce::String summaryLine (const Job& job, const Report& report)
{
    const auto bentShare = report.numSamples > 0 ? 100.0 * static_cast<double> (report.bentSamples) / static_cast<double> (report.numSamples)
                                                 : 0.0;

    return displayPath (job.input) + " -> " + displayPath (job.output)
         + ": input peak " + decibelText (report.inputPeak) + " dBFS"
         + ", output peak " + decibelText (report.outputPeak) + " dBFS"
         + ", bent " + juce::String (bentShare, 2) + " %"
         + ", limited " + juce::String (report.limitedSamples)
         + ", " + juce::String (report.seconds, 2) + " s";
}

int defaultJobCount()
{
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

namespace
{
/** What became of one job, handed from the thread that rendered it to the
    one that reports, which reports in input order. */
struct Outcome
{
    std::optional<Report> report;
    std::optional<Failure> failure;
    bool abandoned = false;   // stopped because another job failed
};

constexpr int interruptedExitCode = 130;
} // namespace

int run (const Options& options, const Finished& finished, const Failed& failed, const Progress& progress)
{
    RenderSettings settings;

    if (options.stateFile.has_value())
        settings.state = loadStateFile (*options.stateFile);

    settings.parameterValues = options.parameterValues;

    std::vector<Refusal> refusals;
    const auto jobs = planJobs (options, options.keepGoing ? &refusals : nullptr);
    const auto folderExisted = options.destination.isDirectory();

    if (! jobs.empty())
        prepareDestination (options);

    // Every job is independent (its own input, processor and output), so a
    // file renders to the same bytes whatever else runs beside it.
    std::vector<Outcome> outcomes (jobs.size());
    std::vector<bool> done (jobs.size(), false);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> nextJob { 0 };
    std::atomic<bool> stopping { false };

    const auto work = [&]
    {
        for (auto i = nextJob++; i < jobs.size(); i = nextJob++)
        {
            Outcome outcome;

            if (stopping)
            {
                outcome.abandoned = true;
            }
            else
            {
                // A job stopped because another one failed or was
                // interrupted says nothing itself.
                bool stoppedForAnother = false;

                try
                {
                    outcome.report = renderFile (jobs[i], settings, [&] (const Job& job, juce::int64 framesDone, juce::int64 total)
                    {
                        stoppedForAnother = stopping;
                        return ! stoppedForAnother && (! progress || progress (job, framesDone, total));
                    });
                }
                catch (const Failure& failure)
                {
                    outcome.failure = failure;
                    outcome.abandoned = stoppedForAnother;
                }
                catch (const std::exception& e)
                {
                    outcome.failure = Failure (displayPath (jobs[i].input) + ": " + e.what(), exitFailure);
                }

                if (outcome.failure.has_value() && ! outcome.abandoned
                    && (! options.keepGoing || outcome.failure->exitCode == interruptedExitCode))
                    stopping = true;
            }

            const std::scoped_lock report (lock);
            outcomes[i] = std::move (outcome);
            done[i] = true;
            changed.notify_all();
        }
    };

    // One job at a time renders on the calling thread; otherwise it reports
    // in input order as the results arrive.
    const auto numThreads = std::min (static_cast<size_t> (options.jobs > 0 ? options.jobs : defaultJobCount()), jobs.size());
    std::vector<std::thread> workers;

    if (numThreads <= 1)
        work();
    else
        for (size_t t = 0; t < numThreads; ++t)
            workers.emplace_back (work);

    std::optional<Failure> stoppedBy;
    int numFailed = 0, numFinished = 0;
    auto refusal = refusals.begin();

    const auto reportRefusalsBefore = [&] (int inputIndex)
    {
        for (; refusal != refusals.end() && refusal->input < inputIndex; ++refusal, ++numFailed)
            if (failed)
                failed (refusal->failure);
    };

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        Outcome outcome;

        {
            std::unique_lock wait (lock);
            changed.wait (wait, [&] { return done[i]; });
            outcome = std::move (outcomes[i]);
        }

        reportRefusalsBefore (jobs[i].index);

        if (outcome.report.has_value())
        {
            ++numFinished;
            finished (jobs[i], *outcome.report);
        }
        else if (outcome.failure.has_value() && ! outcome.abandoned)
        {
            ++numFailed;

            if (options.keepGoing && outcome.failure->exitCode != interruptedExitCode)
            {
                if (failed)
                    failed (*outcome.failure);
            }
            else if (! stoppedBy.has_value())
            {
                stoppedBy = outcome.failure;
            }
        }
    }

    for (auto& worker : workers)
        worker.join();

    reportRefusalsBefore (options.inputs.size());

    if (stoppedBy.has_value())
    {
        // A folder made for this run goes again if nothing was finished in it.
        if (numFinished == 0 && ! folderExisted && options.destination.isDirectory())
            options.destination.deleteFile();

        throw *stoppedBy;
    }

    return numFailed;
}

} // namespace velmora::render
