#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/*  The bus layouts Velmora plays in: one input and one output bus that carry
    the same channel set, mono or stereo. The processor accepts exactly these;
    the renderer and the tests ask for them by channel count, as a host does
    for a mono or a stereo track.

    Header-only, so that code that never links the processor (the host tests,
    which reach the plug-in only as a bundle) asks for the same layouts.
*/
namespace velmora::buses
{

/** Whether a layout is one of Velmora's: the same set in and out, mono or stereo. */
inline bool isMonoOrStereo (const juce::AudioProcessor::BusesLayout& layout)
{
    const auto out = layout.getMainOutputChannelSet();

    return layout.getMainInputChannelSet() == out
        && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

/** The layout for one channel (mono) or two (stereo). */
inline juce::AudioProcessor::BusesLayout monoOrStereo (int numChannels)
{
    jassert (numChannels == 1 || numChannels == 2);

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

} // namespace velmora::buses
