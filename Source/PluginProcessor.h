#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/ClipEngine.h"
#include "dsp/PeakMeter.h"

#include <atomic>

/*  The clipper itself: five parameters, a stateless per-sample chain fed by
    four linear ramps, and two peak meters that the editor reads.
*/
class VelmoraAudioProcessor final : public juce::AudioProcessor
{
public:
    VelmoraAudioProcessor();
    ~VelmoraAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Ramp time of drive, ceiling, mix and output. */
    static constexpr double rampSeconds = 0.025;
    /** Below this rate the ramp is measured as if at this rate, so it never gets too short. */
    static constexpr double minimumRampSampleRate = 8000.0;
    /** Meter release, in decibels per second of processed audio. */
    static constexpr double meterFallDbPerSecond = 18.0;
    /** Meter floor: the decibel floor of the gain conversions. */
    static constexpr float meterFloorDb = velmora::decibelFloor;

    juce::AudioProcessorValueTreeState apvts;

    /** The peaks of the last block processBlock processed, as the engine
        took them: the largest |x| over the block's finite input samples and
        the largest |out| it wrote, 0 for an empty block and before the
        first. Subnormal input reads as 0: processBlock flushes it to zero
        (FTZ/DAZ) before it is measured.

        A plain value, written by processBlock without any synchronisation:
        read it on the thread that calls processBlock, between calls. The
        editor's meters are inputMeterDb and outputMeterDb. */
    velmora::BlockPeaks lastBlockPeaks() const noexcept { return lastPeaks; }

private:
    // juce::SmoothedValue's linear ramp, value for value, with the exact runs that let the engine step it a vector at a time.
    using Smoother = velmora::LinearRamp;

    Smoother driveSmoothed, ceilingSmoothed, mixSmoothed, outputSmoothed;

public:
    std::atomic<float> inputMeterDb { meterFloorDb };
    std::atomic<float> outputMeterDb { meterFloorDb };

private:
    static_assert (std::atomic<float>::is_always_lock_free);

    velmora::ClipEngine engine;
    velmora::BlockPeaks lastPeaks;

    // The parameters' atomic values, looked up once so that the audio thread never searches by ID.
    std::atomic<float>& driveValue;
    std::atomic<float>& ceilingValue;
    std::atomic<float>& mixValue;
    std::atomic<float>& outputValue;
    std::atomic<float>& modeValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};
