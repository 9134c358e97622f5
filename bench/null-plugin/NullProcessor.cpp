/*
 * Implements a JUCE audio processor that registers a parameter tree and answers the host's queries
 * mostly with constants, while its prepare, audio and state callbacks have empty bodies;
 * createPluginFilter() hands instances to the plug-in wrapper.
 */
#include "BusLayouts.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

/*  The benchmark's do-nothing plug-in: Velmora's stereo buses and its five
    parameters in a tree state, and a processBlock that leaves the buffer as
    it is. Whatever a host measures for it is the wrapper's cost. */
namespace
{
class NullProcessor final : public juce::AudioProcessor
{
public:
    // The base class is constructed first, so the tree registers its parameters with a processor
    // that already has its buses; nullptr means that no undo manager records changes.
    NullProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          apvts (*this, nullptr, "PARAMETERS", velmora::parameters::createLayout())
    {
    }

    const juce::String getName() const override  { return "VelmoraNullPlugin"; }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Audio is processed in place, so an empty body passes the input through. The
    // using-declaration below keeps the base class's double-precision overload visible, which this
    // override would otherwise hide.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override  { return 0.0; }
    bool acceptsMidi() const override              { return false; }
    bool producesMidi() const override             { return false; }
    bool isMidiEffect() const override             { return false; }

    juce::AudioProcessorEditor* createEditor() override  { return nullptr; }
    bool hasEditor() const override                      { return false; }

    // One program, as Velmora reports.
    int getNumPrograms() override                              { return 1; }
    int getCurrentProgram() override                           { return 0; }
    void setCurrentProgram (int) override                      {}
    const juce::String getProgramName (int) override           { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Nothing is written or read back, so parameter values do not survive a save and restore.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override   {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return velmora::buses::isMonoOrStereo (layouts);
    }

private:
    juce::AudioProcessorValueTreeState apvts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NullProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Ownership passes to the caller, which must delete the processor.
    return new NullProcessor();
}
