#pragma once

#include "PluginProcessor.h"

// Stand-in until the real editor lands: JUCE's generic parameter editor.
class VelmoraAudioProcessorEditor final : public juce::GenericAudioProcessorEditor
{
public:
    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p) : GenericAudioProcessorEditor (p) {}
};
