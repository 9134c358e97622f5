/*
 * Takes audio up to a multiple of its rate, has the caller process it there, and brings it back
 * down. Two libsoxr streams, one each way, carry filter state between calls, so blocks must come
 * in order, with a null one last. Each piece the upward stream makes is processed in place and fed
 * straight into the downward one.
 */
#include "Oversampling.h"
#include "Failure.h"

#include <soxr.h>

namespace velmora::render
{

/** One direction, through one libsoxr stream of split channels. */
class Oversampler::Resampler
{
public:
    Resampler (double inputRate, double outputRate, int numChannels, int maximumOutputFrames)
        : output (numChannels, maximumOutputFrames)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
        soxr_error_t error = nullptr;
        stream.reset (soxr_create (inputRate, outputRate, static_cast<unsigned> (numChannels), &error, &io, &quality, nullptr));

        if (error != nullptr || stream == nullptr)
            fail (juce::String ("cannot oversample: ") + (error != nullptr ? error : "libsoxr failed"));
    }

    /** Takes numFrames (channels nullptr: the end of the input) and hands on
        the output, at most maximumOutputFrames at a time. */
    void convert (const float* const* channels, int numFrames, const Blocks& take)
    {
        const float* at[2] {};
        // For mono both entries point at channel 0; libsoxr, created with one channel, uses just
        // the first.
        float* into[2] { output.getWritePointer (0), output.getWritePointer (output.getNumChannels() - 1) };
        auto used = 0;

        // A full output buffer may mean that more is waiting. With blocks of 512 and factor 4, the
        // upward buffer holds 2048 frames: a call that makes all 2048 is followed by another, even
        // with no input left.
        for (;;)
        {
            for (int ch = 0; channels != nullptr && ch < output.getNumChannels(); ++ch)
                at[ch] = channels[ch] + used;

            // Null input tells libsoxr that the audio has ended; zero frames at a non-null one do
            // not.
            size_t taken = 0, made = 0;
            const auto error = soxr_process (stream.get(), channels != nullptr ? at : nullptr, static_cast<size_t> (numFrames - used),
                                             &taken, into, static_cast<size_t> (output.getNumSamples()), &made);
            if (error != nullptr)
                fail (juce::String ("cannot oversample: ") + error);

            used += static_cast<int> (taken);

            if (made > 0)
            {
                // Refers to output's memory without a copy, so take must be done with it on
                // return: the next round overwrites it.
                juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), output.getNumChannels(), static_cast<int> (made));
                take (piece);
            }

            // The input used up; at the end, until the filter is empty.
            if (channels != nullptr ? used == numFrames && made < static_cast<size_t> (output.getNumSamples()) : made == 0)
                return;
        }
    }

private:
    struct Delete
    {
        void operator() (soxr_t s) const noexcept { soxr_delete (s); }
    };

    std::unique_ptr<soxr, Delete> stream;
    juce::AudioBuffer<float> output;
};

Oversampler::Oversampler (int factor, int numChannels, double sampleRate, int maximumBlockSize)
    : up (std::make_unique<Resampler> (sampleRate, sampleRate * factor, numChannels, maximumBlockSize * factor)),
      down (std::make_unique<Resampler> (sampleRate * factor, sampleRate, numChannels, maximumBlockSize))
{
    // convert's pointer arrays have room for two channels.
    jassert (numChannels >= 1 && numChannels <= 2);
}

Oversampler::~Oversampler() = default;

void Oversampler::run (const juce::AudioBuffer<float>* block, const Blocks& process, const Blocks& take)
{
    const auto processed = [&] (juce::AudioBuffer<float>& fast)
    {
        process (fast);
        down->convert (fast.getArrayOfReadPointers(), fast.getNumSamples(), take);
    };

    if (block != nullptr)
    {
        up->convert (block->getArrayOfReadPointers(), block->getNumSamples(), processed);
        return;
    }

    // Upward first: its last frames must still pass through process and into the downward stream
    // before that one's input ends.
    up->convert (nullptr, 0, processed);
    down->convert (nullptr, 0, take);
}

} // namespace velmora::render
