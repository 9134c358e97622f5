#include "dsp/ClipCurves.h"
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

/*  Things hosts do that the documentation of the plug-in formats does not
    quite promise: audio before prepareToPlay, blocks longer than announced,
    buffers with more or fewer channels than the layout, an editor that comes
    and goes while the audio carries on. None of it may crash, read or write
    past the host's buffers, or let anything but a bounded, finite signal out.
*/
using namespace velmora::test;

namespace
{
constexpr auto quietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

/** Loud, with the odd non-finite sample: what a broken plug-in upstream sends. */
float hostileSample (int i)
{
    if (i % 97 == 5)  return quietNaN;
    if (i % 89 == 7)  return i % 2 == 0 ? infinity : -infinity;
    if (i % 83 == 11) return -1.0e30f;
    return 3.0f * std::sin (0.05f * (float) i) + 0.25f * (float) (i % 5);
}

/** What channels outside the layout hold: they belong to the host, and must come back as they went. */
float hostsOwnSample (int channel, int i) { return 0.125f * (float) ((i + channel) % 7) - 0.5f; }

/** "Hard" at unity drive, ceiling, mix and output: a finite input comes back
    limited to +-1 (or as the blend rounds it, for huge ones), a non-finite one as 0. */
const Settings unityHard { 0.0f, 0.0f, 1.0f, 0.0f, Curve::hard };

float unityHardOutput (float x)
{
    return velmora::makeSafe (velmora::transfer (velmora::Curve::hard, x, 1.0f, 1.0f, 1.0f, 1.0f,
                                                 velmora::CurveNormalisers::compute()));
}

/** Runs blocks of the given shape and checks every channel: those the layout
    and the buffer share carry the processed signal, those beyond the layout
    are left alone (JUCE's rule: a processor reads and writes only the
    channels it uses). */
void expectSoundBlocks (VelmoraAudioProcessor& processor, int layoutChannels, int bufferChannels, int blockSize, int numBlocks)
{
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        HostBlock block (bufferChannels, blockSize);
        auto& buffer = block.get();

        for (int ch = 0; ch < bufferChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, ch < layoutChannels ? hostileSample (i + ch) : hostsOwnSample (ch, i));

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < bufferChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto y = buffer.getSample (ch, i);
                const auto expected = ch < layoutChannels ? unityHardOutput (hostileSample (i + ch)) : hostsOwnSample (ch, i);
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= 4.0f) << "channel " << ch << ", sample " << i << ": " << y;
                ASSERT_EQ (y, expected) << "channel " << ch << ", sample " << i << " of block " << b;
            }

        ASSERT_FALSE (std::isnan (processor.inputMeterDb.load()));
        ASSERT_FALSE (std::isnan (processor.outputMeterDb.load()));
        ASSERT_LE (processor.outputMeterDb.load(), 12.0412f + 1.0e-3f);
    }
}
} // namespace

//==============================================================================
TEST (HostHabits, UnannouncedBlockShapes)
{
    struct Case
    {
        const char* what;
        int layoutChannels;
        std::optional<int> preparedBlockSize;   // none: processBlock comes before any prepareToPlay
        int bufferChannels, blockSize;
    };

    const Case cases[] {
        { "audio before prepareToPlay",                 2, std::nullopt, 2, 512 },
        { "audio before prepareToPlay, mono, odd size", 1, std::nullopt, 1, 333 },
        { "prepared for 64, handed 4096",               2, 64,           2, 4096 },
        { "prepared for 1, handed 8192",                1, 1,            1, 8192 },
        { "stereo layout, one-channel buffer",          2, 512,          1, 512 },
        { "stereo layout, buffer without channels",     2, 512,          0, 512 },
        { "mono layout, two-channel buffer",            1, 512,          2, 512 },
        { "mono layout, three-channel buffer",          1, 512,          3, 777 },
        { "stereo layout, three-channel buffer",        2, 512,          3, 65 },
        { "single samples",                             2, 512,          2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        VelmoraAudioProcessor processor;
        ASSERT_TRUE (processor.setBusesLayout (velmora::buses::monoOrStereo (c.layoutChannels)));
        apply (processor, unityHard);

        if (c.preparedBlockSize.has_value())
        {
            processor.setRateAndBufferSizeDetails (44100.0, *c.preparedBlockSize);
            processor.prepareToPlay (44100.0, *c.preparedBlockSize);
        }

        expectSoundBlocks (processor, c.layoutChannels, c.bufferChannels, c.blockSize, 3);
    }
}

//==============================================================================
TEST (HostHabits, EditorComingAndGoingWhileTheAudioRuns)
{
    enum class Opening { never, byTheHost, directly };

    struct Case { const char* what; Opening opening; int timesOpened; };
    const Case cases[] {
        { "no editor ever opened",                   Opening::never,     0 },
        { "opened by the host and closed",           Opening::byTheHost, 1 },
        { "opened by the host and closed, twice",    Opening::byTheHost, 2 },
        { "built directly and destroyed",            Opening::directly,  1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        auto processor = std::make_unique<VelmoraAudioProcessor>();
        apply (*processor, unityHard);
        processor->setRateAndBufferSizeDetails (48000.0, 256);
        processor->prepareToPlay (48000.0, 256);

        for (int opening = 0; opening < c.timesOpened; ++opening)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor;

            if (c.opening == Opening::byTheHost)
            {
                editor.reset (processor->createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                EXPECT_EQ (processor->getActiveEditor(), editor.get());
            }
            else
            {
                editor = std::make_unique<VelmoraAudioProcessorEditor> (*processor);
            }

            // Audio while the editor is open, then a repaint of it at an
            // absurd input level (a block of 1e30 reads +600 dB).
            expectSoundBlocks (*processor, 2, 2, 256, 4);
            process (*processor, std::vector<float> (256, 1.0e30f));

            if (auto* ours = dynamic_cast<VelmoraAudioProcessorEditor*> (editor.get()))
                ours->timerCallback();

            const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
            EXPECT_EQ (snapshot.getWidth(), editor->getWidth());

            closeEditor (*processor, editor);
            EXPECT_EQ (processor->getActiveEditor(), nullptr);

            // The audio carries on after the window has gone.
            expectSoundBlocks (*processor, 2, 2, 256, 4);
        }

        expectSoundBlocks (*processor, 2, 2, 256, 2);
        processor->releaseResources();
        processor.reset();
    }
}
