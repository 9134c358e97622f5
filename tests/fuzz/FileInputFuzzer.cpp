#include "Oversampling.h"
#include "Reports.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/*  libFuzzer target: arbitrary bytes as an audio file handed to
    velmora-render, through the renderer's own reading and rendering path
    (from memory instead of a file, which is the same path behind libsndfile's
    virtual I/O). A file is either refused with a Failure or rendered whole;
    memory errors and undefined behaviour in our code are caught by the
    sanitizers, and crashes, hangs and memory blow-ups anywhere (libsndfile
    and its codecs included) by libFuzzer's own limits.
*/
namespace
{
namespace render = velmora::render;

/** A tiny file can honestly declare hours of audio (FLAC stores silence in a
    few bytes a block): past this, rendering on (and measuring its loudness)
    only costs time and finds nothing the first frames would not. */
constexpr juce::int64 maximumFramesRendered = 1 << 16;

[[noreturn]] void brokeARule (const char* rule)
{
    std::fprintf (stderr, "File input broke a rule: %s\n", rule);
    std::abort();
}

const juce::File& scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("velmora-file-fuzzer", {}, false);
        f.createDirectory();
        return f;
    }();

    return folder;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t*, std::size_t);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter tree starts a timer, which needs a message manager; this
    // thread is the message thread, as it is for velmora-render.
    juce::MessageManager::getInstance();

    // The folder first: statics made before the handler is registered are
    // destroyed after it runs.
    scratchFolder();
    std::atexit ([] { scratchFolder().deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        render::InputFile input (data, size, "fuzzed input");
        const auto info = input.info();

        if (info.numChannels < 1 || info.numChannels > 2 || ! (info.sampleRate >= 1.0 && info.sampleRate <= render::maximumSampleRate))
            brokeARule ("an opened file has one or two channels and a sane rate");

        // Float output: written exactly as rendered, so nothing hides a bad sample.
        render::OutputFile output (scratchFolder().getChildFile ("out.wav"), render::FileFormat::wav,
                                   info.sampleRate, info.numChannels, 32);

        // Every fourth case oversampled, through each factor in turn.
        render::RenderSettings settings;
        settings.measureLoudness = true;
        settings.oversample = size % 4 != 0 ? 1 : render::oversamplingFactors[1 + (size / 4) % 4];
        const auto report = render::renderInput (input, output, false, settings,
                                                 [] (juce::int64 framesDone) { return framesDone < maximumFramesRendered; });

        if (info.lengthInFrames >= 0 && report.numSamples != info.lengthInFrames * info.numChannels)
            brokeARule ("a file renders whole, exactly as long as it declares");

        // The filter down may ring past the processor's limit.
        if (! (std::isfinite (report.outputPeak) && (report.outputPeak <= 4.0f || settings.oversample > 1)))
            brokeARule ("the output is finite, and within +-4 at the file's rate");

        // The reports, as the program prints them, say what was measured.
        const render::Job job { {}, {}, render::FileFormat::wav, 32 };
        const auto json = juce::JSON::parse (render::jsonLine (job, report));

        if (render::summaryLine (job, report).containsAnyOf ("\r\n") || ! json.isObject()
            || ! json.hasProperty ("output_loudness_lufs") || ! json.hasProperty ("output_true_peak_dbtp"))
            brokeARule ("a report is one line, and its JSON holds the loudness");
    }
    catch (const render::Failure& failure)
    {
        if (juce::String (failure.what()).containsAnyOf ("\r\n"))
            brokeARule ("a refusal is one line");
    }

    return 0;
}
