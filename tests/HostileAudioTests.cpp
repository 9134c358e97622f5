#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

/*  Whatever a host or the plug-ins before this one hand over: non-finite and
    absurdly large samples, denormals, blocks of any size, sample rates from
    telephone to 384 kHz, layouts and settings that change between blocks.
    The output must stay a usable signal and the meters must come back to the
    truth once the audio is sane again.
*/
using namespace velmora::test;

namespace
{
constexpr auto quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

constexpr float outputLimit = 4.0f;
constexpr float outputMeterCeilingDb = 12.0412f;   // 20 log10 (4)
constexpr float meterFallPerSecond = 18.0f;

enum class Content { silence, noise, nan, plusInfinity, minusInfinity, huge, largest, denormal, perSample };
constexpr int numContents = 9;

float sampleOf (Content content, std::mt19937& random)
{
    std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);
    const auto sign = random() % 2 == 0 ? 1.0f : -1.0f;

    switch (content)
    {
        case Content::silence:       return 0.0f;
        case Content::noise:         return fullScale (random);
        case Content::nan:           return quietNaN;
        case Content::plusInfinity:  return infinity;
        case Content::minusInfinity: return -infinity;
        case Content::huge:          return sign * 1.0e30f;
        case Content::largest:       return sign * std::numeric_limits<float>::max();
        case Content::denormal:      return sign * 1.0e-40f;
        case Content::perSample:     return sampleOf (static_cast<Content> (random() % (numContents - 1)), random);
    }

    return 0.0f;
}

int randomBlockSize (std::mt19937& random)
{
    switch (random() % 5)
    {
        case 0:  return (int) (random() % 4);                          // 0 to 3
        case 1:  return 1 + 2 * (int) (random() % 256);               // odd, up to 511
        case 2:  return 512 + (int) (random() % 1537);
        case 3:  return 2049 + (int) (random() % 6144);               // up to 8192
        default: return std::array<int, 4> { 64, 512, 4095, 8192 }[random() % 4];
    }
}

double randomSampleRate (std::mt19937& random)
{
    constexpr double common[] { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };

    if (random() % 4 == 0)
        return std::uniform_real_distribution<double> (8000.0, 384000.0) (random);

    return common[random() % std::size (common)];
}

/** Reconfigures the way hosts do: processing stopped, layout and rate set,
    prepared again. */
::testing::AssertionResult restart (VelmoraAudioProcessor& processor, int numChannels, double sampleRate, int maximumBlockSize)
{
    processor.releaseResources();

    if (! processor.setBusesLayout (velmora::buses::monoOrStereo (numChannels)))
        return ::testing::AssertionFailure() << "layout of " << numChannels << " channel(s) refused";

    processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    processor.prepareToPlay (sampleRate, maximumBlockSize);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult outputIsUsable (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (const auto y = buffer.getSample (ch, i); ! (std::isfinite (y) && std::abs (y) <= outputLimit))
                return ::testing::AssertionFailure() << "channel " << ch << ", sample " << i << " is " << y;

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult metersAreSane (const VelmoraAudioProcessor& processor)
{
    const auto in = processor.inputMeterDb.load();
    const auto out = processor.outputMeterDb.load();

    if (std::isnan (in) || std::isnan (out) || in < -100.0f || out < -100.0f || out > outputMeterCeilingDb + 1.0e-3f)
        return ::testing::AssertionFailure() << "input meter " << in << " dB, output meter " << out << " dB";

    return ::testing::AssertionSuccess();
}

/** A host parameter change: an end of the range, or anywhere in it. */
void jumpParameter (VelmoraAudioProcessor& processor, const char* id, std::mt19937& random)
{
    const auto normalised = random() % 3 == 0 ? (float) (random() % 2)
                                              : std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
    processor.apvts.getParameter (id)->setValueNotifyingHost (normalised);
}
} // namespace

//==============================================================================
TEST (HostileAudio, RandomSessionsStayBoundedAndTheMetersRecover)
{
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u, 6u })
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        std::mt19937 random (seed);

        VelmoraAudioProcessor processor;
        int numChannels = 2;
        ASSERT_TRUE (restart (processor, numChannels, 48000.0, 512));

        float highestMeter = -100.0f;
        juce::MidiBuffer midi;

        for (int blockIndex = 0; blockIndex < 400; ++blockIndex)
        {
            SCOPED_TRACE (testing::Message() << "block " << blockIndex);

            if (random() % 16 == 0)
            {
                if (random() % 2 == 0)
                    numChannels = 3 - numChannels;

                ASSERT_TRUE (restart (processor, numChannels, randomSampleRate (random), randomBlockSize (random)));
            }

            if (random() % 8 == 0)
                setRealValue (processor.apvts, ParamID::mode, (float) (random() % 4));

            if (random() % 6 == 0)
                for (const auto* id : { ParamID::drive, ParamID::ceiling, ParamID::mix, ParamID::output })
                    if (random() % 2 == 0)
                        jumpParameter (processor, id, random);

            const auto numSamples = randomBlockSize (random);
            HostBlock block (numChannels, numSamples);
            auto& buffer = block.get();

            // Sometimes one content for the whole block, sometimes one per channel.
            const auto blockContent = static_cast<Content> (random() % numContents);
            const auto perChannel = random() % 3 == 0;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto content = perChannel ? static_cast<Content> (random() % numContents) : blockContent;

                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (ch, i, sampleOf (content, random));
            }

            processor.processBlock (buffer, midi);

            ASSERT_TRUE (outputIsUsable (buffer));
            ASSERT_TRUE (metersAreSane (processor));
            highestMeter = std::max ({ highestMeter, processor.inputMeterDb.load(), processor.outputMeterDb.load() });
        }

        // The sequence must have pushed the input meter far up (huge finite
        // blocks), or the recovery below would prove little.
        EXPECT_GT (highestMeter, 500.0f);

        // Sane audio again: a sine whose crest is a sample of exactly 0.5
        // (-6.02 dB), through a curve that passes it unchanged, for as long as
        // the release needs from the highest reading, and a little longer.
        setRealValue (processor.apvts, ParamID::mode, 1.0f);
        setRealValue (processor.apvts, ParamID::drive, 0.0f);
        setRealValue (processor.apvts, ParamID::ceiling, 0.0f);
        setRealValue (processor.apvts, ParamID::mix, 1.0f);
        setRealValue (processor.apvts, ParamID::output, 0.0f);

        constexpr int blockSize = 512;
        std::vector<float> sine (blockSize);
        for (int i = 0; i < blockSize; ++i)
            sine[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 64.0);

        const auto expectedDb = juce::Decibels::gainToDecibels (0.5f);
        const auto seconds = (highestMeter - expectedDb) / meterFallPerSecond + 0.5f;
        const auto numBlocks = (int) std::ceil (seconds * processor.getSampleRate() / blockSize);

        HostBlock block (numChannels, blockSize);
        auto& buffer = block.get();

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy (sine.begin(), sine.end(), buffer.getWritePointer (ch));

            processor.processBlock (buffer, midi);
            ASSERT_TRUE (metersAreSane (processor)) << "recovery block " << b;
        }

        ASSERT_TRUE (outputIsUsable (buffer));
        EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.5f);

        EXPECT_NEAR (processor.inputMeterDb.load(), expectedDb, 0.01f) << "from " << highestMeter << " dB";
        EXPECT_NEAR (processor.outputMeterDb.load(), expectedDb, 0.01f) << "from " << highestMeter << " dB";
    }
}

TEST (HostileAudio, AHugeFiniteBlockReadsAsItIsAndFallsAtTheNormalRate)
{
    // The input meter has no upper bound: 1e30 reads +600 dB and, like any
    // level, falls by 18 dB per second of processed audio.
    auto processor = preparedProcessor ({ 6, -1, 1, 0, Curve::tube });
    process (*processor, std::vector<float> (480, 1.0e30f));
    EXPECT_NEAR (processor->inputMeterDb.load(), 600.0f, 1.0e-3f);
    EXPECT_LE (processor->outputMeterDb.load(), outputMeterCeilingDb);

    for (int b = 0; b < 100; ++b)
        process (*processor, std::vector<float> (480, 0.0f));

    EXPECT_NEAR (processor->inputMeterDb.load(), 600.0f - meterFallPerSecond, 0.01f);
}
