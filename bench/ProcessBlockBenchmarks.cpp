#include "BusLayouts.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "SweepSignal.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

/*  processBlock on the real processor, in ns per sample and channel.

    Every iteration copies the next block of a prepared input signal into the
    work buffer and processes it in place, as a host hands over fresh audio.
    The two floors time the same copy alone, and the copy fused with a hard
    clamp to the ceiling: the least any clipper has to do with that memory.
*/
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int signalFrames = 1 << 15;   // cycled through block by block

// What the drive, ceiling, mix and output parameters are set to: idle uses the
// first row for good, ramping alternates between the rows every block, so
// that each of the four smoothers restarts its ramp in every block.
struct Settings { float drive, ceiling, mix, output; };
constexpr std::array<Settings, 2> settingRows { { { 12.0f, -1.0f, 1.0f, 0.0f },
                                                  { 11.0f, -3.0f, 0.8f, -1.5f } } };

/** What the blocks hold. Anything but the sweep is what a broken source
    upstream or a decaying tail hands over: it must not cost more than music. */
enum class Input
{
    sweep,       // the music stand-in below
    denormal,    // every sample subnormal, from 1e-40 down to the smallest, both signs
    nan,         // every sample NaN
    mixed        // the sweep with every fourth sample subnormal and every sixteenth NaN
};

constexpr int numInputs = 4;

std::vector<float> inputSignal (Input input, int channel, std::mt19937& random)
{
    auto samples = velmora::bench::sweepSignal (signalFrames, sampleRate, channel, random);
    const auto subnormal = [] (size_t i) { return (i % 2 == 0 ? 1.0e-40f : -1.0e-40f) / (float) (1 + i % 64); };

    for (size_t i = 0; i < samples.size(); ++i)
    {
        switch (input)
        {
            case Input::sweep:    break;
            case Input::denormal: samples[i] = subnormal (i); break;
            case Input::nan:      samples[i] = std::numeric_limits<float>::quiet_NaN(); break;
            case Input::mixed:
                if (i % 16 == 3)     samples[i] = std::numeric_limits<float>::quiet_NaN();
                else if (i % 4 == 1) samples[i] = subnormal (i);
                break;
        }
    }

    return samples;
}

const std::vector<std::vector<float>>& testSignal (int numChannels, Input input = Input::sweep)
{
    static const auto signals = []
    {
        std::array<std::array<std::vector<std::vector<float>>, 3>, numInputs> result;

        for (int kind = 0; kind < numInputs; ++kind)
        {
            // The same sweep under every kind of input.
            std::mt19937 random (1234);

            for (int channels = 1; channels <= 2; ++channels)
                for (int ch = 0; ch < channels; ++ch)
                    result[(size_t) kind][(size_t) channels].push_back (inputSignal (static_cast<Input> (kind), ch, random));
        }

        return result;
    }();

    return signals[(size_t) input][(size_t) numChannels];
}

/** Hands out consecutive blocks of the test signal, wrapping at its end. */
class BlockSource
{
public:
    BlockSource (int numChannels, int blockSize, Input input = Input::sweep)
        : signal (testSignal (numChannels, input)), buffer (numChannels, blockSize), block (blockSize) {}

    const float* nextInput (int channel) const noexcept { return signal[(size_t) channel].data() + offset; }

    /** Copies the next block of the test signal into the work buffer. */
    void loadNextBlock() noexcept
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            std::copy_n (nextInput (ch), block, buffer.getWritePointer (ch));
    }

    void advance() noexcept
    {
        offset += block;
        if (offset + block > signalFrames)
            offset = 0;
    }

    int numChannels() const noexcept { return buffer.getNumChannels(); }
    int blockSize() const noexcept   { return block; }

    juce::AudioBuffer<float>& work() noexcept { return buffer; }

private:
    const std::vector<std::vector<float>>& signal;
    juce::AudioBuffer<float> buffer;
    int block;
    int offset = 0;
};

void reportPerSampleAndChannel (benchmark::State& state, int numChannels, int blockSize)
{
    // Seconds per processed sample of one channel; the console shows it with
    // an SI prefix, so "0.85n" reads 0.85 ns.
    state.counters["per_sample_ch"] = benchmark::Counter ((double) numChannels * blockSize,
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}

/** The very atomics that processBlock reads, stored directly: a host's
    parameter change ends there too, and this keeps the listener calls of the
    parameter objects out of the timing. */
class ParameterValues
{
public:
    explicit ParameterValues (VelmoraAudioProcessor& processor)
        : drive (*processor.apvts.getRawParameterValue (velmora::parameters::ID::drive)),
          ceiling (*processor.apvts.getRawParameterValue (velmora::parameters::ID::ceiling)),
          mix (*processor.apvts.getRawParameterValue (velmora::parameters::ID::mix)),
          output (*processor.apvts.getRawParameterValue (velmora::parameters::ID::output)),
          mode (*processor.apvts.getRawParameterValue (velmora::parameters::ID::mode))
    {
    }

    /** Release stores, as a host thread publishes a value to the audio
        thread; the sequentially consistent default would add a full barrier
        per parameter to every block, which is the harness's cost, not the
        plug-in's. */
    void set (const Settings& settings, float modeIndex) noexcept
    {
        drive.store (settings.drive, std::memory_order_release);
        ceiling.store (settings.ceiling, std::memory_order_release);
        mix.store (settings.mix, std::memory_order_release);
        output.store (settings.output, std::memory_order_release);
        mode.store (modeIndex, std::memory_order_release);
    }

private:
    std::atomic<float>& drive;
    std::atomic<float>& ceiling;
    std::atomic<float>& mix;
    std::atomic<float>& output;
    std::atomic<float>& mode;
};

void runProcessBlock (benchmark::State& state, float mode, int numChannels, int blockSize, bool ramping, Input input)
{
    VelmoraAudioProcessor processor;
    processor.setBusesLayout (velmora::buses::monoOrStereo (numChannels));
    ParameterValues parameters (processor);
    parameters.set (settingRows[0], mode);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    BlockSource source (numChannels, blockSize, input);
    auto& buffer = source.work();
    juce::MidiBuffer midi;
    size_t row = 0;

    for (auto _ : state)
    {
        if (ramping)
        {
            row ^= 1;
            parameters.set (settingRows[row], mode);
        }

        source.loadNextBlock();

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        source.advance();
    }

    reportPerSampleAndChannel (state, numChannels, blockSize);
}

// Arguments: mode, channels, block size, ramping (0 idle, 1 all four ramping).
void processBlockBenchmark (benchmark::State& state)
{
    runProcessBlock (state, (float) state.range (0), (int) state.range (1), (int) state.range (2), state.range (3) != 0,
                     Input::sweep);
}

// Arguments: mode, channels, block size, input (0 sweep, 1 denormal, 2 NaN,
// 3 sweep mixed with both); controls idle.
void processBlockInputBenchmark (benchmark::State& state)
{
    runProcessBlock (state, (float) state.range (0), (int) state.range (1), (int) state.range (2), false,
                     static_cast<Input> (state.range (3)));
}

// Arguments: channels, block size.
void copyFloor (benchmark::State& state)
{
    const auto numChannels = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    BlockSource source (numChannels, blockSize);
    auto& buffer = source.work();

    for (auto _ : state)
    {
        source.loadNextBlock();

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        source.advance();
    }

    reportPerSampleAndChannel (state, numChannels, blockSize);
}

void clampFloor (benchmark::State& state)
{
    const auto numChannels = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto ceiling = juce::Decibels::decibelsToGain (settingRows[0].ceiling);
    BlockSource source (numChannels, blockSize);
    auto& buffer = source.work();

    for (auto _ : state)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* in = source.nextInput (ch);
            auto* out = buffer.getWritePointer (ch);

            // min/max rather than std::clamp, which the compiler keeps scalar.
            for (int i = 0; i < blockSize; ++i)
                out[i] = std::min (std::max (in[i], -ceiling), ceiling);
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        source.advance();
    }

    reportPerSampleAndChannel (state, numChannels, blockSize);
}

/** The highest bit is the portable fallback, the lowest the best target:
    each one this CPU runs and the build has, by its bit number. */
std::vector<int64_t> targetBits()
{
    std::vector<int64_t> bits;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
        for (int64_t bit = 0; bit < 63; ++bit)
            if (target == (int64_t { 1 } << bit))
                bits.push_back (bit);
    return bits;
}

// Arguments: target bit, mode, channels, block size, ramping. processBlock
// with Highway's dispatch held to one target, as on a CPU that has no better.
void processBlockOnTargetBenchmark (benchmark::State& state)
{
    const auto target = int64_t { 1 } << state.range (0);
    hwy::SetSupportedTargetsForTest (target);
    state.SetLabel (hwy::TargetName (target));

    runProcessBlock (state, (float) state.range (1), (int) state.range (2), (int) state.range (3), state.range (4) != 0,
                     Input::sweep);

    hwy::SetSupportedTargetsForTest (0);
}

/** A session's worth of instances, processed round-robin as a host does
    each block: every instance has its own settings, buffers and state, so
    what one instance leaves in the caches is cold again by its next turn.
    Reports ns per sample and channel over all instances, and the memory one
    instance takes: the processor object and what it allocates up to and in
    prepareToPlay (the heap in use before and after, from mallinfo2).
    Arguments: instances, mode, block size, ramping. */
void manyInstancesBenchmark (benchmark::State& state)
{
    const auto numInstances = (int) state.range (0);
    const auto mode = (float) state.range (1);
    const auto blockSize = (int) state.range (2);
    const auto ramping = state.range (3) != 0;
    constexpr int numChannels = 2;

    struct Instance
    {
        std::unique_ptr<VelmoraAudioProcessor> processor;
        std::unique_ptr<ParameterValues> parameters;
        std::unique_ptr<BlockSource> source;
        std::array<Settings, 2> rows;
    };

    std::mt19937 random (42);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<Instance> instances ((size_t) numInstances);

    const auto heapBefore = mallinfo2().uordblks;

    for (auto& instance : instances)
    {
        instance.processor = std::make_unique<VelmoraAudioProcessor>();
        instance.processor->setBusesLayout (velmora::buses::monoOrStereo (numChannels));
        instance.parameters = std::make_unique<ParameterValues> (*instance.processor);

        for (auto& row : instance.rows)
            row = { 24.0f * unit (random), -12.0f * unit (random), unit (random), -18.0f + 24.0f * unit (random) };

        instance.parameters->set (instance.rows[0], mode);
        instance.processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.processor->prepareToPlay (sampleRate, blockSize);
    }

    const auto heapPerInstance = (double) (mallinfo2().uordblks - heapBefore) / numInstances;

    for (auto& instance : instances)
        instance.source = std::make_unique<BlockSource> (numChannels, blockSize);

    juce::MidiBuffer midi;
    size_t row = 0;

    for (auto _ : state)
    {
        row ^= 1;

        for (auto& instance : instances)
        {
            if (ramping)
                instance.parameters->set (instance.rows[row], mode);

            instance.source->loadNextBlock();
            instance.processor->processBlock (instance.source->work(), midi);
            benchmark::DoNotOptimize (instance.source->work().getReadPointer (0));
            instance.source->advance();
        }

        benchmark::ClobberMemory();
    }

    reportPerSampleAndChannel (state, numChannels * numInstances, blockSize);
    state.counters["object_bytes"] = (double) sizeof (VelmoraAudioProcessor);
    state.counters["heap_bytes_per_instance"] = heapPerInstance;
}

const std::vector<int64_t> blockSizes { 32, 64, 512, 4096 };

BENCHMARK (processBlockBenchmark)
    ->Name ("processBlock")
    ->ArgNames ({ "mode", "channels", "block", "ramping" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 1, 2 }, blockSizes, { 0, 1 } });

BENCHMARK (processBlockInputBenchmark)
    ->Name ("processBlock_input")
    ->ArgNames ({ "mode", "channels", "block", "input" })
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 2 }, { 512 }, { 0, 1, 2, 3 } });

BENCHMARK (processBlockOnTargetBenchmark)
    ->Name ("processBlock_target")
    ->ArgNames ({ "target", "mode", "channels", "block", "ramping" })
    ->ArgsProduct ({ targetBits(), { 0, 1, 2, 3 }, { 1, 2 }, { 32, 64, 512 }, { 0, 1 } });

BENCHMARK (manyInstancesBenchmark)
    ->Name ("processBlock_instances")
    ->ArgNames ({ "instances", "mode", "block", "ramping" })
    ->ArgsProduct ({ { 1, 128 }, { 0, 1, 2, 3 }, { 64 }, { 0, 1 } });

BENCHMARK (copyFloor)->Name ("floor_copy")->ArgNames ({ "channels", "block" })->ArgsProduct ({ { 1, 2 }, blockSizes });
BENCHMARK (clampFloor)->Name ("floor_clamp")->ArgNames ({ "channels", "block" })->ArgsProduct ({ { 1, 2 }, blockSizes });
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameter tree and the editor expect JUCE's message
    // manager, as inside a host.
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
