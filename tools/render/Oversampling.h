#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

/*  Offline oversampling: a file's audio converted up by a whole factor,
    processed there, and converted back down, through libsoxr's linear-phase
    filters at its very-high quality (docs/oversampling.md has the figures it
    was chosen by). libsoxr takes its filters' delay out itself, so what comes
    out starts aligned with what went in and, once finished, is exactly as
    long: no delay to compensate, no start-up or flush to trim.
*/
namespace velmora::render
{

/** The factors --oversample takes; 1 leaves the file's rate alone. */
inline constexpr int oversamplingFactors[] { 1, 2, 4, 8, 16 };

/** Audio at a file's rate through `process` at factor times that rate, a
    block at a time. */
class Oversampler
{
public:
    using Blocks = std::function<void (juce::AudioBuffer<float>&)>;

    /** `process` is handed at most maximumBlockSize × factor frames at once. */
    Oversampler (int factor, int numChannels, double sampleRate, int maximumBlockSize);
    ~Oversampler();

    /** Converts a block up, hands it to `process`, converts the result down and
        hands it to `take` (which may get less than the block for now, and the
        rest later); nullptr for the end, which hands on what the filters hold. */
    void run (const juce::AudioBuffer<float>* block, const Blocks& process, const Blocks& take);

private:
    class Resampler;
    std::unique_ptr<Resampler> up, down;
};

} // namespace velmora::render
