#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

/*  The editor's cost per frame: a full repaint of the 480 x 240 window into a
    software image, as the timer asks for it about 30 times a second. Timed
    twice: the editor's own paint (panel, logo, transfer plot, meters), and
    the whole window with the child widgets, as JUCE draws a frame.
*/
namespace
{
struct EditorUnderTest
{
    VelmoraAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
    juce::Image frame { juce::Image::ARGB, 480, 240, true, juce::SoftwareImageType() };

    EditorUnderTest()
    {
        editor->setSize (480, 240);
        // Meters part-way up, as while audio plays.
        processor.inputMeterDb = -6.0f;
        processor.outputMeterDb = -3.0f;
    }
};

void editorPaint (benchmark::State& state)
{
    EditorUnderTest test;

    for (auto _ : state)
    {
        juce::Graphics g (test.frame);
        test.editor->paint (g);
        benchmark::ClobberMemory();
    }
}

void editorFrame (benchmark::State& state)
{
    EditorUnderTest test;

    for (auto _ : state)
    {
        juce::Graphics g (test.frame);
        test.editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}

BENCHMARK (editorPaint)->Name ("editor_paint/480x240")->Unit (benchmark::kMicrosecond);
BENCHMARK (editorFrame)->Name ("editor_frame_with_widgets/480x240")->Unit (benchmark::kMicrosecond);
} // namespace
