#pragma once

#include "AudioFiles.h"
#include "RenderOptions.h"
#include "PluginProcessor.h"
#include "dsp/ClipCurves.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/*  velmora-render's work: VelmoraAudioProcessor itself, set up as a host sets
    it up, run over whole files in fixed blocks, so that a rendered file holds
    exactly what the plug-in plays.
*/
namespace velmora::render
{

/** Samples per processBlock call. Fixed, so that a render never depends on
    anything but its inputs; large, so that the processor's per-block work
    vanishes beside the file reading and writing. */
constexpr int blockSize = 4096;

/** The processor's settings for a run: a saved state, then single values. */
struct RenderSettings
{
    std::optional<juce::MemoryBlock> state;
    std::vector<std::pair<juce::String, float>> parameterValues;   // ID and real value, as in Options
    bool measureLoudness = false;                                 // --loudness
};

/** Whether the processor takes this blob as a state: the processor's own
    check decides, so the tool can never disagree with the plug-in. */
bool processorRestores (const juce::MemoryBlock& state);

/** Reads a --state file; throws a Failure if it cannot be read or the
    processor would ignore it. */
juce::MemoryBlock loadStateFile (const juce::File&);

/** A processor for a mono or stereo file at the given rate: settings applied
    through the parameter objects, layout set, prepared for blockSize, so
    that no parameter ramp runs. */
std::unique_ptr<VelmoraAudioProcessor> createProcessor (const RenderSettings&, int numChannels, double sampleRate);

/** One input and where it goes. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
    int bitsPerSample = 24;   // 32 is floating point
    int index = 0;            // into Options::inputs
};

/** An input that cannot be rendered, and why. */
struct Refusal
{
    int input;          // index into Options::inputs
    Failure failure;
};

/** The jobs for a command line, every input opened and checked and every
    output path checked before anything is written: a run that fails here has
    changed nothing. Does not create the destination folder (prepareDestination
    does). Stops at the first input that cannot be rendered, unless a list
    for refused inputs is given (--keep-going): those go there, in input
    order, and are left out. */
std::vector<Job> planJobs (const Options&, std::vector<Refusal>* refused = nullptr);

/** Creates the output folder of a run with several inputs, if missing. */
void prepareDestination (const Options&);

/** The bend points of a curve: |u| (the driven sample over the ceiling)
    beyond which the curve's gain is more than bendThresholdDb below its
    gain for quiet signals, above and below zero. */
struct BendPoints
{
    float positive, negative;
};

constexpr float bendThresholdDb = 0.1f;

BendPoints bendPointsOf (Curve);

/** Integrated loudness (EBU R 128) and true peak of a whole signal. */
struct Loudness
{
    double lufs = 0.0;           // -inf for silence (or audio shorter than one 400 ms block)
    double truePeakDb = 0.0;     // dBTP, -inf for silence
};

/** What a render found. Peaks are of the samples read and of the samples
    written (after the limiting of integer output). */
struct Report
{
    float inputPeak = 0.0f, outputPeak = 0.0f;
    juce::int64 numSamples = 0;       // over all channels
    juce::int64 bentSamples = 0;
    juce::int64 limitedSamples = 0;
    double seconds = 0.0;

    double sampleRate = 0.0;
    int numChannels = 0;
    bool lengthDeclared = true;       // false: the header gave no length, the file was read to its end
    std::vector<std::pair<juce::String, float>> parameterValues;   // every parameter as the render used it (ID, real value)
    std::optional<Loudness> inputLoudness, outputLoudness;         // with RenderSettings::measureLoudness
};

/** Called after every block with the frames done and the total (-1 when the
    file does not declare its length); returning false stops the render
    (nothing is written). Called from the thread rendering the job. */
using Progress = std::function<bool (const Job&, juce::int64 done, juce::int64 total)>;

/** Runs an opened input through a processor for it into an output, block by
    block, to the input's end: the render itself, as renderFile and the
    file-input fuzzer use it. Throws a Failure for damaged input, a failed
    write, or when keepGoing returns false (after each block, with the frames
    done); the output is then left uncommitted. */
Report renderInput (InputFile&, OutputFile&, bool limitToFullScale, const RenderSettings&,
                    const std::function<bool (juce::int64 framesDone)>& keepGoing);

/** Renders one file. Throws a Failure for anything that goes wrong; the
    output then does not change. */
Report renderFile (const Job&, const RenderSettings&, const Progress& = {});

/** The line printed for a finished file. */
juce::String summaryLine (const Job&, const Report&);

/** The same as one line of JSON, for scripts (--report json). */
juce::String jsonLine (const Job&, const Report&);

/** A failure as one line of JSON: the input it concerns and the message. */
juce::String jsonLine (const Failure&);

/** Called in input order: with each file rendered, and (with --keep-going)
    with the failure of each input that was not. */
using Finished = std::function<void (const Job&, const Report&)>;
using Failed = std::function<void (const Failure&)>;

/** The number of files rendered at once for --jobs 0: one a core. */
int defaultJobCount();

/** A whole run as the command performs it: reads the state, plans, then
    renders the files, options.jobs at a time. Without keepGoing the first
    failure stops every job (the files already finished stay and are
    reported) and is thrown; with it, each failed input is reported and the
    rest render. An interruption (progress returning false) stops every job
    and is thrown. Returns how many inputs failed. */
int run (const Options&, const Finished&, const Failed& = {}, const Progress& = {});

} // namespace velmora::render
