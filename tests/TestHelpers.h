#pragma once

#include "PluginProcessor.h"

#include <vector>

namespace velmora::test
{

/** Sets a parameter by its real value, the way a host or an attachment would. */
inline void setParameter (VelmoraAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float parameterValue (VelmoraAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

struct Settings
{
    float drive = 0.0f, ceiling = 0.0f, mix = 1.0f, output = 0.0f;
    int mode = 0;
};

inline void apply (VelmoraAudioProcessor& processor, const Settings& s)
{
    setParameter (processor, "drive", s.drive);
    setParameter (processor, "ceiling", s.ceiling);
    setParameter (processor, "mix", s.mix);
    setParameter (processor, "output", s.output);
    setParameter (processor, "mode", static_cast<float> (s.mode));
}

/** Runs one block through the processor; every channel gets the same input. */
inline juce::AudioBuffer<float> process (VelmoraAudioProcessor& processor, const std::vector<float>& input, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (input.size()));

    for (int ch = 0; ch < numChannels; ++ch)
        for (size_t i = 0; i < input.size(); ++i)
            buffer.setSample (ch, static_cast<int> (i), input[i]);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return buffer;
}

/** A processor at the given settings, prepared so that no ramp is running. */
inline std::unique_ptr<VelmoraAudioProcessor> preparedProcessor (const Settings& s, double sampleRate = 48000.0)
{
    auto processor = std::make_unique<VelmoraAudioProcessor>();
    apply (*processor, s);
    processor->setRateAndBufferSizeDetails (sampleRate, 512);
    processor->prepareToPlay (sampleRate, 512);
    return processor;
}

} // namespace velmora::test
