#include "Renderer.h"
#include "JuceCompat.h"
#include "Parameters.h"

#include <benchmark/benchmark.h>

#include <cmath>

/*  velmora-render on a long file, against the least any such tool does: the
    same file read and written again through the same reader, writer and
    temporary file, without the processor. Wall-clock time, since most of it
    is file work; the page cache holds the input throughout, and each output
    goes to the disk before it is renamed.
*/
namespace
{
namespace render = velmora::render;

constexpr double sampleRate = 48000.0;
constexpr int minutes = 10;

/** Ten minutes of 48 kHz stereo 24-bit WAV, written on first use and removed at exit. */
class LongFile
{
public:
    LongFile()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("velmora-render-bench", {}, false))
    {
        folder.createDirectory();

        auto format = render::createAudioFormat (render::FileFormat::wav);
        std::unique_ptr<juce::OutputStream> stream (new juce::FileOutputStream (input()));
        auto writer = velmora::compat::createWriterFor (*format, stream, sampleRate, 2, 24);

        // A loud sweep with noise, so that the curve works on most samples.
        juce::AudioBuffer<float> block (2, render::blockSize);
        juce::Random random (7);
        double phase = 0.0;
        const auto frames = static_cast<juce::int64> (minutes * 60 * sampleRate);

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

    ~LongFile() { folder.deleteRecursively(); }

    juce::File input() const  { return folder.getChildFile ("long.wav"); }
    juce::File output() const { return folder.getChildFile ("rendered.wav"); }

    static const LongFile& get()
    {
        static const LongFile file;
        return file;
    }

private:
    juce::File folder;
};

void reportAudioSeconds (benchmark::State& state)
{
    // Seconds of audio per second of work, for the console.
    state.counters["x_realtime"] = benchmark::Counter (minutes * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}

void renderLongFile (benchmark::State& state)
{
    const auto& file = LongFile::get();
    namespace ID = velmora::parameters::ID;
    const render::RenderSettings settings { {}, { { ID::drive, 12.0f }, { ID::ceiling, -3.0f }, { ID::mode, 2.0f } } };
    const render::Job job { file.input(), file.output(), render::FileFormat::wav, 24 };

    for (auto _ : state)
        benchmark::DoNotOptimize (render::renderFile (job, settings));

    reportAudioSeconds (state);
}

void readAndWriteLongFile (benchmark::State& state)
{
    const auto& file = LongFile::get();

    for (auto _ : state)
    {
        render::InputFile input (file.input());
        auto& reader = input.reader();
        render::OutputFile output (file.output(), render::FileFormat::wav, reader.sampleRate, 2, 24);
        juce::AudioBuffer<float> block (2, render::blockSize);

        for (juce::int64 position = 0; position < reader.lengthInSamples; position += render::blockSize)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (render::blockSize, reader.lengthInSamples - position));
            input.read (block.getArrayOfWritePointers(), position, n);
            output.write (block.getArrayOfReadPointers(), 2, n);
        }

        output.commit();
    }

    reportAudioSeconds (state);
}

BENCHMARK (readAndWriteLongFile)->Name ("file_read_write/wav24_stereo_10min")->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
BENCHMARK (renderLongFile)->Name ("file_render/wav24_stereo_10min")->Unit (benchmark::kSecond)->UseRealTime()->Iterations (3);
} // namespace
