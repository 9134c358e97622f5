#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "ClipCurves.h"

#include <cmath>
#include <limits>

namespace
{
namespace ParamIDs
{
    constexpr auto drive   = "drive";
    constexpr auto ceiling = "ceiling";
    constexpr auto mix     = "mix";
    constexpr auto output  = "output";
    constexpr auto mode    = "mode";
}

constexpr int parameterVersion = 1;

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
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** A stored value of "nan" or "inf" would reach the audio path as a
    non-finite gain and silence the instance until the user touched the
    control. Such an entry is unreadable: drop it, so that the parameter
    takes its default, as it does for an entry without a value. */
void dropNonFiniteValues (juce::ValueTree& state)
{
    static const juce::Identifier valueProperty { "value" };

    for (auto child : state)
        if (child.hasProperty (valueProperty)
            && ! std::isfinite (static_cast<double> (child.getProperty (valueProperty))))
            child.removeProperty (valueProperty, nullptr);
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
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      driveValue   (rawValue (apvts, ParamIDs::drive)),
      ceilingValue (rawValue (apvts, ParamIDs::ceiling)),
      mixValue     (rawValue (apvts, ParamIDs::mix)),
      outputValue  (rawValue (apvts, ParamIDs::output)),
      modeValue    (rawValue (apvts, ParamIDs::mode))
{
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VelmoraAudioProcessor::createParameterLayout()
{
    const auto decibels = juce::AudioParameterFloatAttributes().withLabel (" dB");

    auto decibelParameter = [&] (const char* id, const char* name, float min, float max, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, parameterVersion }, name,
                                                            juce::NormalisableRange<float> (min, max, 0.01f, 1.0f),
                                                            defaultValue, decibels);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (decibelParameter (ParamIDs::drive, "Drive", 0.0f, 24.0f, 6.0f),
                decibelParameter (ParamIDs::ceiling, "Ceiling", -12.0f, 0.0f, -1.0f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::mix, parameterVersion }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f),
                                                             1.0f, juce::AudioParameterFloatAttributes()),
                decibelParameter (ParamIDs::output, "Output", -18.0f, 6.0f, 0.0f),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamIDs::mode, parameterVersion }, "Mode",
                                                              juce::StringArray { "Soft", "Hard", "Tube", "Asym" }, 0));
    return layout;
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
    const auto in  = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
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
    juce::ScopedNoDenormals noDenormals;

    const auto ins  = getTotalNumInputChannels();
    const auto outs = getTotalNumOutputChannels();
    const auto numChannels = std::min ({ ins, outs, buffer.getNumChannels() });

    const auto curve = velmora::curveFromModeValue (modeValue.load (std::memory_order_relaxed));

    setRampTarget (driveSmoothed,   driveValue.load (std::memory_order_relaxed));
    setRampTarget (ceilingSmoothed, ceilingValue.load (std::memory_order_relaxed));
    setRampTarget (mixSmoothed,     mixValue.load (std::memory_order_relaxed));
    setRampTarget (outputSmoothed,  outputValue.load (std::memory_order_relaxed));

    // Ramps, chain and peaks, several samples at a time (ClipEngine.h).
    const auto numSamples = buffer.getNumSamples();
    const auto peaks = engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples, curve,
                                       { driveSmoothed, ceilingSmoothed, mixSmoothed, outputSmoothed });

    updateMeters (peaks.input, peaks.output, numSamples);

    for (auto ch = ins; ch < std::min (outs, buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);
}

void VelmoraAudioProcessor::updateMeters (float inputPeak, float outputPeak, int numSamples) noexcept
{
    // The release is tied to processed audio, not to the wall clock.
    const auto fall = static_cast<float> (numSamples / std::max (getSampleRate(), 1.0) * meterFallDbPerSecond);

    auto fallTowards = [fall] (std::atomic<float>& meter, float peak)
    {
        const auto level = juce::Decibels::gainToDecibels (peak, meterFloorDb);
        meter.store (std::max (meter.load (std::memory_order_relaxed) - fall, level), std::memory_order_relaxed);
    };

    fallTowards (inputMeterDb, inputPeak);
    fallTowards (outputMeterDb, outputPeak);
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
    // Anything that is not our own well-formed blob is ignored, silently and completely.
    if (data == nullptr)
        return;

    // A text that starts with a zero byte is empty, whatever follows it.
    // (Spelt out because JUCE versions differ in how they read such a text.)
    constexpr int xmlTextOffset = 8;
    if (sizeInBytes > xmlTextOffset && static_cast<const char*> (data)[xmlTextOffset] == 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);
    dropNonFiniteValues (newState);
    apvts.replaceState (newState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
