#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/ClipCurves.h"

#include <array>
#include <memory>

/*  Velmora's five parameters, defined once: the processor builds its layout
    from these, the editor binds and labels its controls with them, and the
    tools, tests and benchmark set them by these names.

    The IDs and the creation order are what hosts and saved sessions know the
    parameters by: an ID that changes orphans every stored session.
*/
namespace velmora::parameters
{

namespace ID
{
    inline constexpr auto drive   = "drive";
    inline constexpr auto ceiling = "ceiling";
    inline constexpr auto mix     = "mix";
    inline constexpr auto output  = "output";
    inline constexpr auto mode    = "mode";
}

/** Every parameter carries this version hint (AU and VST3 hosts read it). */
inline constexpr int versionHint = 1;

/** A continuous control: a straight-line range whose real value always lies
    on its step grid. */
struct FloatParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, step;
    float defaultValue;
    const char* label;   // the unit, reported to hosts beside the value text; "" for none

    juce::NormalisableRange<float> range() const { return { minimum, maximum, step, 1.0f }; }
};

/** The choice of clipping curve: the choice index is the curve index. */
struct ChoiceParameter
{
    const char* id;
    const char* name;
    std::array<const char*, numCurves> choices;
    int defaultIndex;
};

inline constexpr FloatParameter drive   { ID::drive,   "Drive",     0.0f, 24.0f, 0.01f,   6.0f, " dB" };
inline constexpr FloatParameter ceiling { ID::ceiling, "Ceiling", -12.0f,  0.0f, 0.01f,  -1.0f, " dB" };
inline constexpr FloatParameter mix     { ID::mix,     "Mix",       0.0f,  1.0f, 0.001f,  1.0f, "" };    // a fraction, not a percentage
inline constexpr FloatParameter output  { ID::output,  "Output",  -18.0f,  6.0f, 0.01f,   0.0f, " dB" };

// In the order of the Curve enum, which the choice index selects.
inline constexpr ChoiceParameter mode { ID::mode, "Mode", { "Soft", "Hard", "Tube", "Asym" }, 0 };

/** The four continuous controls, in creation order (mode comes last). */
inline constexpr std::array<const FloatParameter*, 4> floatParameters { &drive, &ceiling, &mix, &output };

/** The processor's parameter layout, built from the definitions above. Here
    rather than in the processor so that the benchmark's do-nothing plug-in
    carries exactly the same parameters. */
inline juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    // JUCE's own text conversions (two decimals for a 0.01 step, three for
    // 0.001) are the texts hosts show, so none are given here.
    auto floatParameter = [] (const FloatParameter& p)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, versionHint }, p.name, p.range(),
                                                            p.defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (p.label));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParameter (drive),
                floatParameter (ceiling),
                floatParameter (mix),
                floatParameter (output),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { mode.id, versionHint }, mode.name,
                                                              juce::StringArray (mode.choices.data(), static_cast<int> (mode.choices.size())),
                                                              mode.defaultIndex));
    return layout;
}

/** Sets a parameter by its real value (a curve by its index), the way a host
    or an attachment would: snapped to the step grid, limited to the range,
    and every listener told. */
inline void setRealValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

} // namespace velmora::parameters
