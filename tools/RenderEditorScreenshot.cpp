/*  Renders Velmora's editor off screen and writes it as a PNG, for the README:

        RenderEditorScreenshot docs/editor.png [scale]

    The editor is shown with a driven "Tube" setting and lively meters, so the
    picture shows the transfer plot bending and both bars lit. No window is
    opened; the picture is drawn by JUCE's software renderer, the same on
    every machine that has the fonts.
*/

#include "Parameters.h"
#include "PluginEditor.h"
#include "WritePng.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " <output.png> [scale]\n";
        return 2;
    }

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto scale = argc > 2 ? juce::String (argv[2]).getFloatValue() : 2.0f;

    if (scale <= 0.0f)
    {
        std::cerr << "scale must be positive\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    VelmoraAudioProcessor processor;

    namespace ID = velmora::parameters::ID;
    using velmora::parameters::setRealValue;
    setRealValue (processor.apvts, ID::drive, 9.0f);
    setRealValue (processor.apvts, ID::ceiling, -3.0f);
    setRealValue (processor.apvts, ID::mix, 1.0f);
    setRealValue (processor.apvts, ID::output, 0.0f);
    setRealValue (processor.apvts, ID::mode, static_cast<float> (velmora::Curve::tube));
    processor.inputMeterDb = -7.4f;
    processor.outputMeterDb = -3.1f;

    juce::Image image;
    {
        VelmoraAudioProcessorEditor editor (processor);
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    }

    return velmora::tools::writePng (image, output) ? 0 : 1;
}
