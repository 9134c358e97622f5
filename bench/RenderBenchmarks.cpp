#include "Reports.h"
#include "JuceCompat.h"
#include "Parameters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

/*  velmora-render on a long file, against the least any such tool does: the
    same file read and written again through the same reader, writer and
    temporary file, without the processor; and on a batch of stems, one file
    at a time against two at once. Wall-clock time, since most of it
    is file work; the page cache holds the input throughout, and each output
    goes to the disk before it is renamed.
*/
namespace
{
namespace render = velmora::render;

constexpr double sampleRate = 48000.0;
constexpr int minutes = 10;

/** A loud sweep with noise, so that the curve works on most samples, as
    48 kHz stereo 24-bit WAV. */
void writeSweepFile (const juce::File& file, int numMinutes)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (file));
    auto writer = velmora::compat::createWriterFor (format, stream, sampleRate, 2, 24);

    juce::AudioBuffer<float> block (2, render::blockSize);
    juce::Random random (7);
    double phase = 0.0;
    const auto frames = static_cast<juce::int64> (numMinutes * 60 * sampleRate);

    for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            phase += 0.01 + 0.3 * static_cast<double> (done + i) / static_cast<double> (frames);

            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, static_cast<float> (0.85 * std::sin (phase + ch) + 0.1 * (random.nextDouble() - 0.5)));
        }

        writer->writeFromAudioSampleBuffer (block, 0, static_cast<int> (std::min<juce::int64> (block.getNumSamples(), frames - done)));
    }
}

/** A folder of its own under the system's temporary folder, or under
    VELMORA_BENCH_FOLDER if set (a RAM disk such as /dev/shm takes the disk's
    own speed out of the figures), removed at exit. */
juce::File benchmarkParentFolder()
{
    const auto* chosen = std::getenv ("VELMORA_BENCH_FOLDER");
    return chosen != nullptr ? juce::File (chosen) : juce::File::getSpecialLocation (juce::File::tempDirectory);
}

class BenchFolder
{
public:
    BenchFolder()
        : folder (benchmarkParentFolder().getNonexistentChildFile ("velmora-render-bench", {}, false))
    {
        folder.createDirectory();
    }

    ~BenchFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};

/** Ten minutes in one file, written on first use. */
class LongFile
{
public:
    LongFile() { writeSweepFile (input(), minutes); }

    juce::File input() const  { return files.folder.getChildFile ("long.wav"); }
    juce::File output() const { return files.folder.getChildFile ("rendered.wav"); }

    static const LongFile& get()
    {
        static const LongFile file;
        return file;
    }

private:
    BenchFolder files;
};

/** A batch as a user renders stems: 16 files of a minute each, written on first use. */
class Batch
{
public:
    static constexpr int numFiles = 16;

    Batch()
    {
        for (int i = 0; i < numFiles; ++i)
        {
            inputs.add (files.folder.getChildFile ("stem" + juce::String (i) + ".wav"));
            writeSweepFile (inputs.getLast(), 1);
        }
    }

    juce::Array<juce::File> inputs;
    juce::File output() const { return files.folder.getChildFile ("rendered"); }

    static const Batch& get()
    {
        static const Batch batch;
        return batch;
    }

private:
    BenchFolder files;
};

void reportAudioSeconds (benchmark::State& state)
{
    // Seconds of audio per second of work, for the console.
    state.counters["x_realtime"] = benchmark::Counter (minutes * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void renderLongFileAt (benchmark::State& state, int oversample)
{
    const auto& file = LongFile::get();
    namespace ID = velmora::parameters::ID;
    const render::RenderSettings settings { {}, { { ID::drive, 12.0f }, { ID::ceiling, -3.0f }, { ID::mode, 2.0f } }, false, oversample };
    const render::Job job { file.input(), file.output(), render::FileFormat::wav, 24 };

    for (auto _ : state)
        benchmark::DoNotOptimize (render::renderFile (job, settings));

    reportAudioSeconds (state);
}

void renderLongFile (benchmark::State& state)            { renderLongFileAt (state, 1); }
void renderLongFileOversampled (benchmark::State& state) { renderLongFileAt (state, static_cast<int> (state.range (0))); }

void readAndWriteLongFile (benchmark::State& state)
{
    const auto& file = LongFile::get();

    for (auto _ : state)
    {
        render::InputFile input (file.input());
        render::OutputFile output (file.output(), render::FileFormat::wav, input.info().sampleRate, 2, 24);
        juce::AudioBuffer<float> block (2, render::blockSize);

        while (const auto n = input.read (block.getArrayOfWritePointers(), render::blockSize))
            output.write (block.getArrayOfReadPointers(), n);

        output.commit();
    }

    reportAudioSeconds (state);
}

/** The whole batch through run(), as the command does it, with --jobs N. */
void renderBatch (benchmark::State& state)
{
    const auto& batch = Batch::get();
    namespace ID = velmora::parameters::ID;

    render::Options options;
    options.inputs = batch.inputs;
    options.destination = batch.output();
    options.parameterValues = { { ID::drive, 12.0f }, { ID::ceiling, -3.0f }, { ID::mode, 2.0f } };
    options.overwrite = true;
    options.jobs = static_cast<int> (state.range (0));

    for (auto _ : state)
        render::run (options, [] (const render::Job&, const render::Report&) {});

    state.counters["x_realtime"] = benchmark::Counter (Batch::numFiles * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (readAndWriteLongFile)->Name ("file_read_write/wav24_stereo_10min")->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
BENCHMARK (renderLongFile)->Name ("file_render/wav24_stereo_10min")->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
BENCHMARK (renderLongFileOversampled)->Name ("file_render/wav24_stereo_10min/oversample")->Arg (8)->Arg (16)
    ->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
BENCHMARK (renderBatch)->Name ("file_batch/16x1min_wav24_stereo/jobs")->Arg (1)->Arg (2)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (5);
} // namespace
