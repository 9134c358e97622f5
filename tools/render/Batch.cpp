#include "Batch.h"
#include "InOrder.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace velmora::render
{
namespace
{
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

/** Where a run's outputs go, checked before any input is opened. */
struct Destination
{
    bool intoFolder;
    std::optional<FileFormat> namedFormat;   // a single output named for a format (out.flac) is written in it
};

Destination checkDestination (const Options& options)
{
    const auto& destination = options.destination;
    const auto intoFolder = options.inputs.size() > 1 || options.destinationNamedAsFolder || destination.isDirectory();

    if (intoFolder && destination.existsAsFile())
        fail (displayPath (destination) + " is a file: several inputs need a folder to go into");

    if (intoFolder && ! destination.isDirectory() && ! destination.getParentDirectory().isDirectory())
        fail ("cannot create the folder " + displayPath (destination) + ": "
              + displayPath (destination.getParentDirectory()) + " does not exist");

    if (! intoFolder && ! destination.getParentDirectory().isDirectory())
        fail ("cannot write " + displayPath (destination) + ": the folder "
              + displayPath (destination.getParentDirectory()) + " does not exist");

    const auto namedFormat = intoFolder ? std::nullopt : formatFromExtension (destination);

    if (namedFormat.has_value() && options.format.has_value() && namedFormat != options.format)
        fail (displayPath (destination) + " is named for " + formatName (*namedFormat) + ", but --format asks for "
              + formatName (*options.format), exitUsage);

    return { intoFolder, namedFormat };
}

/** An input opened and checked, with everything about its output settled;
    jobs before it (those of inputs refused are empty) are the plan so far. */
Job planJob (const Options& options, const Destination& where, const std::vector<Job>& jobs, size_t index)
{
    Job job;
    job.index = static_cast<int> (index);
    job.input = options.inputs[job.index];
    job.opened = std::make_shared<InputFile> (job.input);
    const auto& info = job.opened->info();

    job.format = options.format.value_or (where.namedFormat.value_or (info.writtenAs.value_or (FileFormat::wav)));

    if (options.bitsPerSample.has_value())
        requireBitDepth (job.format, *options.bitsPerSample, displayPath (job.input));

    job.bitsPerSample = options.bitsPerSample.has_value() ? *options.bitsPerSample : keptBitDepth (*job.opened, job.format);
    job.output = where.intoFolder ? options.destination.getChildFile (outputFileName (job.input, job.format)) : options.destination;

    if (! OutputFile::canHold (job.format, info.sampleRate, info.numChannels, job.bitsPerSample))
        fail (formatName (job.format) + " cannot hold " + juce::String (job.bitsPerSample) + "-bit audio at "
              + juce::String (static_cast<juce::int64> (info.sampleRate)) + " Hz (" + displayPath (job.input) + ")");

    for (size_t i = 0; i < index; ++i)
        if (jobs[i].output == job.output)
            fail (displayPath (jobs[i].input) + " and " + displayPath (job.input) + " would both be written to "
                  + displayPath (job.output));

    if (job.output.isDirectory())
        fail (displayPath (job.output) + " is a folder");

    for (const auto& other : options.inputs)
        if (other == job.output || isSameFile (other, job.output))
            fail (displayPath (job.output) + " is an input: an output never replaces an input");

    if (job.output != standardOutput() && job.output.exists() && ! options.overwrite)
        fail (displayPath (job.output) + " exists: add --overwrite to replace it");

    return job;
}

/** What became of an input: rendered, failed, or neither (it gave up
    because another one stopped the run, and says nothing itself). */
struct Outcome
{
    std::optional<Report> report;
    std::optional<Failure> failure;
};
} // namespace

Report renderFile (const Job& job, const RenderSettings& settings, const Progress& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto input = job.opened != nullptr ? job.opened : std::make_shared<InputFile> (job.input);
    const auto& info = input->info();
    OutputFile output (job.output, job.format, info.sampleRate, info.numChannels, job.bitsPerSample);

    try
    {
        auto report = renderInput (*input, output, job.bitsPerSample < 32, settings, [&] (juce::int64 done)
        {
            return ! progress || progress (job, done, info.lengthInFrames);
        });

        output.commit();
        report.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return report;
    }
    catch (const Failure& failure)
    {
        if (failure.exitCode == exitInterrupted)
            fail ("interrupted: " + displayPath (job.output) + " was not written", exitInterrupted);

        throw;
    }
}

int defaultJobCount()
{
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

int run (const Options& options, const Finished& finished, const Failed& failed, const Progress& progress)
{
    RenderSettings settings { {}, options.parameterValues, options.loudness, options.oversample };

    if (options.stateFile.has_value())
        settings.state = loadStateFile (*options.stateFile);

    // The plan: for each input in turn, its job or why it has none.
    const auto where = checkDestination (options);
    std::vector<Job> jobs (static_cast<size_t> (options.inputs.size()));
    std::vector<std::optional<Failure>> refusals (jobs.size());

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        try
        {
            jobs[i] = planJob (options, where, jobs, i);
        }
        catch (Failure& failure)
        {
            failure.input = options.inputs[static_cast<int> (i)];

            // A command line that makes no sense stops the run, whatever.
            if (! options.keepGoing || failure.exitCode == exitUsage)
                throw;

            refusals[i] = failure;
        }
    }

    const auto folderExisted = options.destination.isDirectory();
    const auto anyJob = std::any_of (refusals.begin(), refusals.end(), [] (const auto& r) { return ! r.has_value(); });

    if (anyJob && where.intoFolder && ! folderExisted)
        if (const auto result = options.destination.createDirectory(); result.failed())
            fail ("cannot create the folder " + displayPath (options.destination) + " (" + result.getErrorMessage() + ")");

    // The policy: a failure stops the run unless --keep-going, an
    // interruption always does.
    const auto stopsTheRun = [&] (const Failure& f) { return ! options.keepGoing || f.exitCode == exitInterrupted; };
    std::atomic<bool> stopping { false };

    // Every job is independent (its own input, processor and output), so a
    // file renders to the same bytes whatever else runs beside it.
    const auto renderEntry = [&] (size_t i)
    {
        auto& job = jobs[i];
        Outcome outcome { {}, refusals[i] };
        bool stoppedForAnother = false;

        try
        {
            if (! outcome.failure.has_value())
                outcome.report = renderFile (job, settings, [&] (const Job& j, juce::int64 done, juce::int64 total)
                {
                    stoppedForAnother = stopping;
                    return ! stoppedForAnother && (! progress || progress (j, done, total));
                });
        }
        catch (const Failure& failure)
        {
            outcome.failure = failure;
        }
        catch (const std::exception& e)
        {
            outcome.failure = Failure (displayPath (job.input) + ": " + e.what(), exitFailure);
        }

        job.opened.reset();   // the input is read: its file and decoder go

        if (stoppedForAnother)
            return Outcome {};

        if (outcome.failure.has_value())
        {
            outcome.failure->input = options.inputs[static_cast<int> (i)];
            stopping = stopping || stopsTheRun (*outcome.failure);
        }

        return outcome;
    };

    std::optional<Failure> stoppedBy;
    int numFailed = 0, numFinished = 0;
    const auto numThreads = static_cast<size_t> (options.jobs > 0 ? options.jobs : defaultJobCount());

    inOrder (jobs.size(), numThreads, stopping, renderEntry, [&] (size_t i, Outcome&& outcome)
    {
        if (outcome.report.has_value())
        {
            ++numFinished;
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
                stoppedBy = outcome.failure;
            }
        }
    });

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
