#include "PluginProcessor.h"
#include "BusLayouts.h"
#include "PluginEditor.h"
#include "Parameters.h"
#include "SavedStateText.h"
#include "dsp/ClipCurves.h"
#include "dsp/ExactlyEqual.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
namespace ParamID = velmora::parameters::ID;

std::atomic<float>& rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr);
    return *value;
}

/** The equality test that decides whether a new block value restarts a ramp:
    within the smallest normal float, or within one float epsilon relative to
    the larger magnitude. Non-finite values count as equal only when identical.
    Spelt out here because JUCE versions disagree on it. */
bool rampTargetUnchanged (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return velmora::exactlyEqual (a, b);

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** The names that the saved state's entries use (the layout of
    AudioProcessorValueTreeState's tree, which saved sessions rely on). */
namespace StateNames
{
    const juce::Identifier root { "PARAMETERS" };
    const juce::Identifier parameterEntry { "PARAM" };
    const juce::Identifier id { "id" };
    const juce::Identifier value { "value" };
}

/** Gives every parameter's entry in a tree that is about to be restored the
    value that the parameter will take from it, as a number: snapped and
    limited to the parameter's range, or the default where the entry is
    missing, has no value or holds one that is not finite (a "nan" would
    reach the audio path as a non-finite gain and silence the instance).
    AudioProcessorValueTreeState itself writes a value back only where the
    parameter changed, so an entry such as "6.004" would otherwise be saved
    again as it came, although it reads as 6.0.

    Done on the new tree before it is shared, so nothing here races with the
    state's own updates. Returns false for a tree that names one parameter
    in two entries: which of them should count is anybody's guess, so such
    a state is unusable. */
bool settleParameterEntries (juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<juce::RangedAudioParameter*> ranged;

    for (auto* parameter : parameters)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged.push_back (p);

    // Entries that are missing are appended in the order in which the tree
    // state would append them: by ID.
    std::sort (ranged.begin(), ranged.end(), [] (auto* a, auto* b) { return a->paramID.compare (b->paramID) < 0; });

    for (auto* parameter : ranged)
    {
        juce::ValueTree entry;

        for (auto child : state)
        {
            if (child.getProperty (StateNames::id).toString() != parameter->paramID)
                continue;

            if (entry.isValid())
                return false;

            entry = child;
        }

        const auto& range = parameter->getNormalisableRange();
        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (entry.isValid() && entry.hasProperty (StateNames::value))
        {
            const auto stored = velmora::savedstate::readNumber (entry.getProperty (StateNames::value).toString());

            if (std::isfinite (stored))
                value = parameter->convertFrom0to1 (parameter->convertTo0to1 (
                            static_cast<float> (juce::jlimit<double> (range.start, range.end, stored))));
        }

        if (! entry.isValid())
        {
            entry = juce::ValueTree (StateNames::parameterEntry);
            entry.setProperty (StateNames::id, parameter->paramID, nullptr);
            state.appendChild (entry, nullptr);
        }

        entry.setProperty (StateNames::value, static_cast<double> (value), nullptr);
    }

    return true;
}

template <typename Smoother>
void setRampTarget (Smoother& smoother, float newTarget) noexcept
{
    if (! rampTargetUnchanged (newTarget, smoother.getTargetValue()))
        smoother.setTargetValue (newTarget);
}
} // namespace

//==============================================================================
VelmoraAudioProcessor::VelmoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, StateNames::root, createParameterLayout()),
      driveValue   (rawValue (apvts, ParamID::drive)),
      ceilingValue (rawValue (apvts, ParamID::ceiling)),
      mixValue     (rawValue (apvts, ParamID::mix)),
      outputValue  (rawValue (apvts, ParamID::output)),
      modeValue    (rawValue (apvts, ParamID::mode))
{
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraAudioProcessor::createParameterLayout()
{
    return velmora::parameters::createLayout();
}

//==============================================================================
const juce::String VelmoraAudioProcessor::getName() const   { return "Velmora"; }
double VelmoraAudioProcessor::getTailLengthSeconds() const  { return 0.0; }
bool VelmoraAudioProcessor::acceptsMidi() const             { return false; }
bool VelmoraAudioProcessor::producesMidi() const            { return false; }
bool VelmoraAudioProcessor::isMidiEffect() const            { return false; }

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()  { return new VelmoraAudioProcessorEditor (*this); }
bool VelmoraAudioProcessor::hasEditor() const                      { return true; }

// A single, unnamed program that cannot be changed: some hosts misbehave when a plug-in reports none.
int VelmoraAudioProcessor::getNumPrograms()                                   { return 1; }
int VelmoraAudioProcessor::getCurrentProgram()                                { return 0; }
void VelmoraAudioProcessor::setCurrentProgram (int)                           {}
const juce::String VelmoraAudioProcessor::getProgramName (int)                { return {}; }
void VelmoraAudioProcessor::changeProgramName (int, const juce::String&)      {}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return velmora::buses::isMonoOrStereo (layouts);
}

//==============================================================================
void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rampRate = std::max (sampleRate, minimumRampSampleRate);

    for (auto* smoother : { &driveSmoothed, &ceilingSmoothed, &mixSmoothed, &outputSmoothed })
        smoother->reset (rampRate, rampSeconds);

    driveSmoothed.setCurrentAndTargetValue (driveValue.load());
    ceilingSmoothed.setCurrentAndTargetValue (ceilingValue.load());
    mixSmoothed.setCurrentAndTargetValue (mixValue.load());
    outputSmoothed.setCurrentAndTargetValue (outputValue.load());
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Hosts often run their audio threads with denormals flushed already;
    // writing the floating-point mode stalls the pipeline, so it is only
    // switched (and restored at the end) where it is needed.
    std::optional<juce::ScopedNoDenormals> noDenormals;

    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();

    const auto ins  = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();
    const auto numChannels = std::min ({ ins, outs, buffer.getNumChannels() });

    const auto curve = velmora::curveFromModeValue (modeValue.load (std::memory_order_relaxed));

    setRampTarget (driveSmoothed,   driveValue.load (std::memory_order_relaxed));
    setRampTarget (ceilingSmoothed, ceilingValue.load (std::memory_order_relaxed));
    setRampTarget (mixSmoothed,     mixValue.load (std::memory_order_relaxed));
    setRampTarget (outputSmoothed,  outputValue.load (std::memory_order_relaxed));

    const auto numSamples = buffer.getNumSamples();

    // The meters' release is tied to processed audio, not to the wall clock.
    const auto fall = static_cast<float> (numSamples / std::max (getSampleRate(), 1.0) * meterFallDbPerSecond);
    inputMeter.beginBlock (inputMeterDb.load (std::memory_order_relaxed), fall);
    outputMeter.beginBlock (outputMeterDb.load (std::memory_order_relaxed), fall);

    // Ramps, chain and peaks, several samples at a time (ClipEngine.h).
    const auto peaks = engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples, curve,
                                       { driveSmoothed, ceilingSmoothed, mixSmoothed, outputSmoothed });

    inputMeterDb.store (inputMeter.endBlock (peaks.input), std::memory_order_relaxed);
    outputMeterDb.store (outputMeter.endBlock (peaks.output), std::memory_order_relaxed);

    for (auto ch = ins; ch < std::min (outs, buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);
}

//==============================================================================
void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a usable blob of ours is ignored, silently and completely.
    const auto text = velmora::savedstate::readXmlText (data, sizeInBytes);

    if (! text.has_value())
        return;

    const auto xml = juce::parseXML (*text);

    // The root's name, in any letter case (a restored tree keeps the case it
    // came with). Compared with the constant rather than with the tree in
    // use, which another thread's restore may be replacing at this moment.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (StateNames::root.toString()))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);

    if (! settleParameterEntries (newState, getParameters()))
        return;

    apvts.replaceState (newState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
