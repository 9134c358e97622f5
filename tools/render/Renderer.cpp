/*
 * Renders one audio file through a VelmoraAudioProcessor, blockSize frames at a time, and collects
 * the figures for its Report. renderInput is the main path: it gets a configured processor from
 * createProcessor, then counts, measures and processes each block and passes the result to the
 * output. With oversampling, an Oversampler sits around the processor and hands finished audio
 * back through a callback, so both routes end in the same limiting, metering and writing step.
 * State files are checked separately, before any processor is given them. Each render owns its
 * processor, meters and buffers; the only thing shared between renders here is the lock around
 * construction.
 */
#include "Renderer.h"
#include "BusLayouts.h"
#include "Oversampling.h"
#include "Failure.h"
#include "Parameters.h"
#include "SavedStateText.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace velmora::render
{
namespace
{
namespace ParamID = velmora::parameters::ID;

/** A saved state is a few hundred bytes; the processor refuses text over 64 KiB. */
constexpr juce::int64 maximumStateFileBytes = 1 << 20;

// The real value, not the normalised 0 to 1 one. JUCE returns a null pointer for an ID that is not
// registered, so id must name an existing parameter.
float parameterValue (VelmoraAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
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

/** Where the curve starts to bend (ClipCurves.h), in the input's own terms:
    the chain drives x by driveGain and bends it relative to ceilingGain. */
std::pair<float, float> bendLimits (VelmoraAudioProcessor& processor) noexcept
{
    // A sample x bends once x * driveGain / ceilingGain passes a bend point, so the limit for x is
    // the point times ceilingGain / driveGain. With a drive gain of 2 and a ceiling gain of 1, a
    // point of 0.8 is reached at an input of 0.4.
    const auto points = velmora::bendPointsOf (velmora::curveFromModeValue (parameterValue (processor, ParamID::mode)));
    const auto scale = static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::ceiling)))
                     / static_cast<double> (velmora::decibelsToGain (parameterValue (processor, ParamID::drive)));
    // The negative point is held as a magnitude, so it is negated here to give countBeyond a lower
    // limit below zero.
    return { static_cast<float> (points.positive * scale), static_cast<float> (-points.negative * scale) };
}

/** The samples beyond the limits, above > 0 > below; NaN is beyond neither. */
juce::int64 countBeyond (const juce::AudioBuffer<float>& block, std::pair<float, float> limits) noexcept
{
    // Both comparisons are strict: with limits of 0.4 and -0.4, the samples 0.5, 0.4 and -0.6
    // count as two.
    const auto [above, below] = limits;
    juce::int64 count = 0;

    // Branch-free, so that the compiler vectorises it.
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* x = block.getReadPointer (ch);
        // An int is enough for one channel, since a sample adds at most one and the block's length
        // is itself an int; the total over channels is 64-bit.
        int inChannel = 0;

        for (int i = 0; i < block.getNumSamples(); ++i)
            inChannel += static_cast<int> (x[i] > above) + static_cast<int> (x[i] < below);

        count += inChannel;
    }

    return count;
}

/** Limits integer output to full scale, so that nothing wraps or relies on
    the writer's own clipping; how many samples it limited. */
juce::int64 limitToFullScale (juce::AudioBuffer<float>& block) noexcept
{
    juce::int64 over = 0;

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* y = block.getWritePointer (ch);
        const auto before = over;

        // A sample at exactly 1.0 or -1.0 is full scale and is not counted as limited.
        for (int i = 0; i < block.getNumSamples(); ++i)
            over += std::abs (y[i]) > 1.0f ? 1 : 0;

        // Only a channel that had a sample over is rewritten, in place; the others keep their data
        // as it is.
        if (over > before)
            juce::FloatVectorOperations::clip (y, y, -1.0f, 1.0f, block.getNumSamples());
    }

    return over;
}

/** Integrated loudness and true peak (EBU R 128, ITU-R BS.1770), block by
    block through libebur128. Its histogram mode keeps the memory fixed
    however long the file; a mono file counts as played on both sides, as
    loudness meters take mono. */
class LoudnessMeter
{
public:
    // The rate is cut to a whole number of hertz for libebur128. The interleaving buffer is sized
    // once, for blockSize frames, so adding a block allocates nothing here.
    LoudnessMeter (int numChannels, double sampleRate)
        : state (ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM)),
          interleaved (static_cast<size_t> (numChannels * blockSize))
    {
        // ebur128_init reports failure with a null pointer, which must be caught before any other
        // call uses the state.
        if (state == nullptr)
            fail ("cannot measure loudness at " + juce::String (static_cast<juce::int64> (sampleRate)) + " Hz");

        if (numChannels == 1)
            ebur128_set_channel (state.get(), 0, EBUR128_DUAL_MONO);
    }

    // Takes at most blockSize frames, the room that interleaved has, with the channel count given
    // to the constructor. libebur128 wants the channels interleaved, while JUCE keeps them apart.
    void add (const juce::AudioBuffer<float>& block)
    {
        using Samples = juce::AudioData::Format<juce::AudioData::Float32, juce::AudioData::NativeEndian>;
        const auto numChannels = block.getNumChannels();
        juce::AudioData::interleaveSamples (juce::AudioData::NonInterleavedSource<Samples> { block.getArrayOfReadPointers(), numChannels },
                                            juce::AudioData::InterleavedDest<Samples> { interleaved.data(), numChannels },
                                            block.getNumSamples());
        ebur128_add_frames_float (state.get(), interleaved.data(), static_cast<size_t> (block.getNumSamples()));
    }

    Loudness result() const
    {
        Loudness loudness;
        ebur128_loudness_global (state.get(), &loudness.lufs);
        double truePeak = 0.0;

        // The file's true peak is that of its loudest channel, compared as linear gain and turned
        // into decibels once: peaks of 0.25 and 0.5 give 0.5, about -6.02 dB.
        for (unsigned ch = 0; ch < state->channels; ++ch)
        {
            double channelPeak = 0.0;
            ebur128_true_peak (state.get(), ch, &channelPeak);
            truePeak = std::max (truePeak, channelPeak);
        }

        loudness.truePeakDb = truePeak > 0.0 ? 20.0 * std::log10 (truePeak) : -std::numeric_limits<double>::infinity();
        return loudness;
    }

private:
    // ebur128_destroy takes the address of the pointer and nulls it; here that is the deleter's
    // own copy.
    struct Destroy
    {
        void operator() (ebur128_state* s) const noexcept { ebur128_destroy (&s); }
    };

    std::unique_ptr<ebur128_state, Destroy> state;
    std::vector<float> interleaved;
};
} // namespace

// The blob is only parsed against a new processor's parameter list; nothing is applied to it.
bool processorRestores (const juce::MemoryBlock& state)
{
    const VelmoraAudioProcessor processor;
    return savedstate::readState (state.getData(), static_cast<int> (state.getSize()), processor.getParameters()).has_value();
}

juce::MemoryBlock loadStateFile (const juce::File& file)
{
    const auto name = displayPath (file);

    if (! file.existsAsFile())
        fail ("--state " + name + ": no such file");

    // Checked before loading, so that a huge file named by mistake is not read into memory. The
    // limit is 1 MiB, well above the processor's own, which leaves the finer decision to
    // processorRestores.
    if (file.getSize() > maximumStateFileBytes)
        fail ("--state " + name + " is not a state saved by Velmora (far too large)");

    juce::MemoryBlock state;

    if (! file.loadFileAsData (state))
        fail ("--state " + name + ": cannot read it");

    // setStateInformation returns nothing, so a refused state has to be found here; otherwise the
    // render would go on without it.
    if (! processorRestores (state))
        fail ("--state " + name + " is not a state Velmora can restore (wrong kind of file, or damaged)");

    return state;
}

std::unique_ptr<VelmoraAudioProcessor> createProcessor (const RenderSettings& settings, int numChannels, double sampleRate)
{
    // The lambda confines the lock to construction: it is released on return, and the rest of the
    // set-up can run in parallel with other jobs.
    auto processor = []
    {
        const std::scoped_lock turn (setUpLock());
        return std::make_unique<VelmoraAudioProcessor>();
    }();

    // The layout has to be settled before prepareToPlay, which prepares for the channels then in
    // force.
    if (! processor->setBusesLayout (buses::monoOrStereo (numChannels)))
        fail ("the processor refuses " + juce::String (numChannels) + " channels");

    // The state goes first, so that single values set after it override what it holds.
    if (settings.state.has_value())
        processor->setStateInformation (settings.state->getData(), static_cast<int> (settings.state->getSize()));

    for (const auto& [id, value] : settings.parameterValues)
        parameters::setRealValue (processor->apvts, id, value);

    // After the parameters: prepareToPlay starts every ramp at its value.
    const auto rate = sampleRate * settings.oversample;
    // The block grows with the rate, as the processor then sees that many times more samples for
    // the same stretch of audio: at a factor of 4, a 48000 Hz file runs at 192000 Hz in blocks of
    // 4 * blockSize.
    const auto maximumBlock = blockSize * settings.oversample;
    processor->setNonRealtime (true);
    // prepareToPlay does not store the rate and block size in JUCE's base class; this call does,
    // so that getSampleRate and getBlockSize agree with it.
    processor->setRateAndBufferSizeDetails (rate, maximumBlock);
    processor->prepareToPlay (rate, maximumBlock);
    return processor;
}

Report renderInput (InputFile& input, OutputFile& output, bool limitOutput, const RenderSettings& settings,
                    const std::function<bool (juce::int64)>& keepGoing)
{
    const auto& info = input.info();
    const auto numChannels = info.numChannels;

    auto processor = createProcessor (settings, numChannels, info.sampleRate);
    // Read once, after the settings are applied; nothing changes the parameters during the render,
    // so the limits hold for the whole file.
    const auto bends = bendLimits (*processor);
    std::optional<LoudnessMeter> inputLoudness, outputLoudness;

    if (settings.measureLoudness)
    {
        inputLoudness.emplace (numChannels, info.sampleRate);
        outputLoudness.emplace (numChannels, info.sampleRate);
    }

    std::optional<Oversampler> oversampler;

    if (settings.oversample > 1)
        oversampler.emplace (settings.oversample, numChannels, info.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    Report report;
    juce::int64 framesDone = 0, framesWritten = 0;

    const auto process = [&] (juce::AudioBuffer<float>& block) { processor->processBlock (block, midi); };

    // What reaches the file: never more frames than went in.
    const auto take = [&] (juce::AudioBuffer<float>& processed)
    {
        // An oversampler's flush can yield surplus frames: with 1000 read and 960 written, a block
        // of 64 is cut to 40. This relies on framesDone being raised before the block is
        // processed.
        const auto n = static_cast<int> (std::min<juce::int64> (processed.getNumSamples(), framesDone - framesWritten));
        // Refers to the processed samples without copying them, so the limiting below works on the
        // very data that is written.
        juce::AudioBuffer<float> block (processed.getArrayOfWritePointers(), numChannels, n);

        // Limiting comes before the peak and loudness measurements, so that they describe what the
        // file receives.
        if (limitOutput)
            report.limitedSamples += limitToFullScale (block);

        if (oversampler.has_value())
            report.outputPeak = std::max (report.outputPeak, block.getMagnitude (0, n));

        if (outputLoudness.has_value())
            outputLoudness->add (block);

        output.write (block.getArrayOfReadPointers(), n);
        framesWritten += n;
    };

    while (const auto n = input.read (buffer.getArrayOfWritePointers(), blockSize))
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        // Counted, like the input loudness below, before processing, which overwrites the block in
        // place.
        report.bentSamples += countBeyond (block, bends);
        framesDone += n;

        if (inputLoudness.has_value())
            inputLoudness->add (block);

        if (oversampler.has_value())
        {
            report.inputPeak = std::max (report.inputPeak, block.getMagnitude (0, n));
            oversampler->run (&block, process, take);
        }
        else
        {
            process (block);
            const auto peaks = processor->lastBlockPeaks();
            report.inputPeak = std::max (report.inputPeak, peaks.input);
            // The processor measured its peak before take limits the block, so the same limit is
            // applied to the figure: 1.2 is reported as 1.0 for integer output.
            report.outputPeak = std::max (report.outputPeak, limitOutput ? std::min (peaks.output, 1.0f) : peaks.output);
            take (block);
        }

        if (keepGoing && ! keepGoing (framesDone))
            fail ("interrupted", exitInterrupted);
    }

    input.finish();

    // A null block marks the end of the input and brings out the frames still held in the
    // resampling filters, through the same process and take.
    if (oversampler.has_value())
        oversampler->run (nullptr, process, take);

    // libsoxr's promise: out as long as in.
    if (framesWritten != framesDone)
        fail ("oversampling gave " + juce::String (framesWritten) + " frames for " + juce::String (framesDone));

    // Counts samples over all channels, as bentSamples does, so that their ratio is a true share:
    // 1000 stereo frames make 2000.
    report.numSamples = framesDone * numChannels;
    report.sampleRate = info.sampleRate;
    report.numChannels = numChannels;
    report.lengthDeclared = info.lengthDeclared;
    report.oversample = settings.oversample;

    // Read back from the processor rather than from the settings, so that defaults and values from
    // the state are reported too.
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

} // namespace velmora::render
