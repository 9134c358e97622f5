/*
 * Restores a processor from a given blob and returns one message for each rule found broken, or an
 * empty array if they all hold. The checks append to one shared list: first the parameter values,
 * then a block of audio, then what the processor saves. Saving comes after the audio, so the blob
 * reflects a processor that has already run. A second processor is then restored from that blob
 * and must save the same bytes and hold the same values.
 */
#include "StateInvariants.h"

#include "TestHelpers.h"
#include "SavedStateText.h"
#include "dsp/ExactlyEqual.h"

#include <cmath>

namespace velmora::test
{
namespace
{
// The pointers belong to the processor and are valid only as long as it lives. Parameters that are
// not ranged are left out.
juce::Array<juce::RangedAudioParameter*> parametersOf (VelmoraAudioProcessor& processor)
{
    juce::Array<juce::RangedAudioParameter*> result;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.add (ranged);

    return result;
}

// Looks the value up by ID, so a parameter of one processor can be used to read its counterpart in
// another. The ID must exist in the processor's apvts, as the result is dereferenced unchecked.
float valueOf (VelmoraAudioProcessor& processor, const juce::RangedAudioParameter& parameter)
{
    return processor.apvts.getRawParameterValue (parameter.paramID)->load();
}

void checkParameters (VelmoraAudioProcessor& processor, juce::StringArray& failures)
{
    for (auto* parameter : parametersOf (processor))
    {
        const auto value = valueOf (processor, *parameter);
        const auto& range = parameter->getNormalisableRange();

        // The finite test is needed because a NaN compares false against both ends and would pass
        // as in range. The grid is checked only for values inside the range, so a parameter yields
        // at most one message here.
        if (! std::isfinite (value) || value < range.start || value > range.end)
            failures.add (parameter->paramID + " is " + juce::String (value) + ", outside its range");
        else if (! exactlyEqual (range.snapToLegalValue (value), value))
            failures.add (parameter->paramID + " is " + juce::String (value, 9) + ", off its step grid");
    }
}

void checkAudio (VelmoraAudioProcessor& processor, juce::StringArray& failures)
{
    constexpr int numSamples = 512;
    // A linear peak, about 12 dB above full scale.
    constexpr float outputLimit = 4.0f;

    processor.setRateAndBufferSizeDetails (48000.0, numSamples);
    processor.prepareToPlay (48000.0, numSamples);

    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // Full scale, both polarities, with a jump between them every few samples.
        const auto sample = (i / 3) % 2 == 0 ? 1.0f : -1.0f;
        buffer.setSample (0, i, sample * std::sin (static_cast<float> (i) * 0.07f + 1.0f));
        buffer.setSample (1, i, sample);
    }

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = buffer.getSample (ch, i);

            if (! std::isfinite (y) || std::abs (y) > outputLimit)
            {
                failures.add ("output sample " + juce::String (i) + " of channel " + juce::String (ch) + " is " + juce::String (y));
                // One bad sample is enough; going on could add a message for each of the 1024
                // samples.
                return;
            }
        }
    }

    // The meters are read after processBlock, so they show what this block left in them.
    if (! std::isfinite (processor.inputMeterDb.load()) || ! std::isfinite (processor.outputMeterDb.load()))
        failures.add ("a meter is not finite");
}

/** The saved blob's entries must read back as the values in effect. */
void checkSavedValues (VelmoraAudioProcessor& processor, const juce::MemoryBlock& saved, juce::StringArray& failures)
{
    const auto text = savedstate::readXmlText (saved.getData(), static_cast<int> (saved.getSize()));
    // Unreadable data and text that is not valid XML both end up as null, and share one message.
    const auto xml = text.has_value() ? juce::parseXML (*text) : nullptr;

    if (xml == nullptr)
    {
        failures.add ("the saved blob cannot be read back");
        return;
    }

    for (auto* parameter : parametersOf (processor))
    {
        // Counting the entries catches a parameter that is missing as well as one that is stored
        // twice.
        int entries = 0;

        for (auto* entry : xml->getChildIterator())
        {
            if (entry->getStringAttribute ("id") != parameter->paramID)
                continue;

            ++entries;
            // A missing value attribute becomes NaN, which cannot match a finite value in effect.
            // The number is narrowed to float so that it is compared at the parameter's own
            // precision.
            const auto stored = static_cast<float> (entry->getDoubleAttribute ("value", std::nan ("")));

            if (! exactlyEqual (stored, valueOf (processor, *parameter)))
                failures.add ("the saved value of " + parameter->paramID + " is \"" + entry->getStringAttribute ("value")
                              + "\", but the value in effect is " + juce::String (valueOf (processor, *parameter), 9));
        }

        if (entries != 1)
            failures.add ("the saved blob has " + juce::String (entries) + " entries for " + parameter->paramID);
    }
}
} // namespace

juce::StringArray checkRestoredState (const void* data, std::size_t size)
{
    juce::StringArray failures;

    VelmoraAudioProcessor processor;
    // The size is capped at the largest int, since a bigger one could turn negative in the cast.
    processor.setStateInformation (data, static_cast<int> (std::min<std::size_t> (size, std::numeric_limits<int>::max())));

    checkParameters (processor, failures);
    checkAudio (processor, failures);

    const auto first = save (processor);
    checkSavedValues (processor, first, failures);

    // Starts from its defaults, so it can get the first processor's values only through the blob.
    VelmoraAudioProcessor reloaded;
    restore (reloaded, first);

    if (save (reloaded) != first)
        failures.add ("saving, restoring and saving again changes the blob");

    // Compares the live values, where the test above compares only the saved bytes.
    for (auto* parameter : parametersOf (processor))
        if (! exactlyEqual (valueOf (reloaded, *parameter), valueOf (processor, *parameter)))
            failures.add (parameter->paramID + " changes when its own saved state is restored");

    return failures;
}

} // namespace velmora::test
