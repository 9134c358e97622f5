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
      apvts (*this, nullptr, velmora::savedstate::names::root, createParameterLayout()),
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

    // Ramps, chain and peaks, a vector of samples at a time (ClipEngine.h).
    const auto peaks = engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples, curve,
                                       { driveSmoothed, ceilingSmoothed, mixSmoothed, outputSmoothed });
    lastPeaks = peaks;

    // The meters' release is tied to processed audio, not to the wall clock.
    const auto fall = static_cast<float> (numSamples / std::max (getSampleRate(), 1.0) * meterFallDbPerSecond);
    inputMeterDb.store (velmora::meterAfterBlock (inputMeterDb.load (std::memory_order_relaxed), fall, peaks.input),
                        std::memory_order_relaxed);
    outputMeterDb.store (velmora::meterAfterBlock (outputMeterDb.load (std::memory_order_relaxed), fall, peaks.output),
                         std::memory_order_relaxed);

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
    if (const auto state = velmora::savedstate::readState (data, sizeInBytes, getParameters()))
        apvts.replaceState (*state);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
