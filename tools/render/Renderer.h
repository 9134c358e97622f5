#pragma once

#include "AudioFiles.h"
#include "PluginProcessor.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/*  velmora-render's work: VelmoraAudioProcessor itself, set up as a host sets
    it up, run over a whole file in fixed blocks, so that a rendered file
    holds exactly what the plug-in plays.
*/
namespace velmora::render
{

/** The processor's settings for a run: a saved state, then single values. */
struct RenderSettings
{
    std::optional<juce::MemoryBlock> state;
    std::vector<std::pair<juce::String, float>> parameterValues;   // ID and real value, as in Options
    bool measureLoudness = false;                                 // --loudness
    int oversample = 1;                                           // --oversample: the processor at this many times the rate
};

/** Whether the processor takes this blob as a state: the processor's own
    check decides, so the tool can never disagree with the plug-in. */
bool processorRestores (const juce::MemoryBlock& state);

/** Reads a --state file; throws a Failure if it cannot be read or the
    processor would ignore it. */
juce::MemoryBlock loadStateFile (const juce::File&);

/** A processor for a mono or stereo file at the given rate (times the
    settings' oversampling factor): settings applied through the parameter
    objects, layout set, prepared for blockSize (times the factor), so that
    no parameter ramp runs. */
std::unique_ptr<VelmoraAudioProcessor> createProcessor (const RenderSettings&, int numChannels, double sampleRate);

/** Integrated loudness (EBU R 128) and true peak of a whole signal. */
struct Loudness
{
    double lufs = 0.0;           // -inf for silence (or audio shorter than one 400 ms block)
    double truePeakDb = 0.0;     // dBTP, -inf for silence
};

/** What a render found. Peaks are of the samples read and of those written
    (after the limiting of integer output): the processor's own, which take
    subnormal input for silence, as it plays it; when oversampled, those of
    the file's rate, the output's measured after the filter down. */
struct Report
{
    float inputPeak = 0.0f, outputPeak = 0.0f;
    juce::int64 numSamples = 0;       // over all channels
    juce::int64 bentSamples = 0;
    juce::int64 limitedSamples = 0;
    double seconds = 0.0;

    double sampleRate = 0.0;
    int numChannels = 0;
    int oversample = 1;
    bool lengthDeclared = true;       // false: the header gave no length, the file was read to its end
    std::vector<std::pair<juce::String, float>> parameterValues;   // every parameter as the render used it (ID, real value)
    std::optional<Loudness> inputLoudness, outputLoudness;         // with RenderSettings::measureLoudness
};

/** Runs an opened input through a processor for it into an output, block by
    block, to the input's end. Throws a Failure for damaged input, a failed
    write, or when keepGoing returns false (after each block, with the frames
    done); the output is then left uncommitted. */
Report renderInput (InputFile&, OutputFile&, bool limitToFullScale, const RenderSettings&,
                    const std::function<bool (juce::int64 framesDone)>& keepGoing);

} // namespace velmora::render
