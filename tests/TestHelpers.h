#pragma once

#include "BusLayouts.h"
#include "ChainSettings.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <memory>
#include <vector>

#include <unistd.h>

namespace velmora::test
{

using velmora::parameters::setRealValue;

inline float parameterValue (VelmoraAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

namespace ParamID = velmora::parameters::ID;
using velmora::Curve;

inline void apply (VelmoraAudioProcessor& processor, const Settings& s)
{
    setRealValue (processor.apvts, ParamID::drive, s.drive);
    setRealValue (processor.apvts, ParamID::ceiling, s.ceiling);
    setRealValue (processor.apvts, ParamID::mix, s.mix);
    setRealValue (processor.apvts, ParamID::output, s.output);
    setRealValue (processor.apvts, ParamID::mode, static_cast<float> (s.curve));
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

/** The state blob the processor hands the host. */
inline juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The state of a processor at the given settings, as a session saves it. */
inline juce::MemoryBlock stateAt (const Settings& s)
{
    VelmoraAudioProcessor processor;
    apply (processor, s);
    return save (processor);
}

/** Hands a state blob back, as a host does when it reopens a session. */
inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** Closes an editor the way a plug-in wrapper does: the processor forgets it,
    then it goes. (Since JUCE 8 an editor no longer tells its processor itself.) */
inline void closeEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    if (editor != nullptr)
        processor.editorBeingDeleted (editor.get());

    editor.reset();
}

/** One block in channels of exactly its length, one allocation each, so that
    a sanitizer sees any read or write past the samples the host owns. */
class HostBlock
{
public:
    HostBlock (int numChannels, int numSamples)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            storage.emplace_back (new float[(size_t) numSamples]);
            pointers.push_back (storage.back().get());
        }

        // A buffer without channels still needs a valid (empty) array to refer to.
        pointers.push_back (nullptr);
        buffer.setDataToReferTo (pointers.data(), numChannels, numSamples);
    }

    juce::AudioBuffer<float>& get() noexcept { return buffer; }

private:
    std::vector<std::unique_ptr<float[]>> storage;
    std::vector<float*> pointers;
    juce::AudioBuffer<float> buffer;
};

/** A folder of its own under the system's temporary folder, removed
    afterwards; named for the process, as test processes run side by side. */
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("velmora-test-" + juce::String (getpid()), {}, false))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }

    /** Every file and folder inside, hidden ones too, by relative path: what a
        failed run must leave exactly as it was. */
    juce::StringArray contents() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    const juce::File folder;
};

} // namespace velmora::test
