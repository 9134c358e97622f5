#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

/*  The one place where the C++ code bends to the JUCE version it is built
    against. Velmora builds with JUCE 7 (Debian's packaged modules) and JUCE 8;
    anything that is spelt differently between the two goes here, behind a name
    that says what it means, so the rest of the code reads the same on both.

    Every place where the project bends to the JUCE version:
      - here: boldFont (FontOptions), addPluginFormat (unique_ptr),
        createWriterFor (AudioFormatWriterOptions);
      - CMakeLists.txt, velmora_plugin_settings, JUCE 7 only: JucePlugin_LV2URI
        defined by hand, and the LV2 Turtle's choice scale points rewritten
        (cmake/FixLv2ScalePoints.cmake);
      - tests/TestHelpers.h, closeEditor: the processor is told before an editor
        goes, as JUCE 8's wrappers do (harmless on JUCE 7).
    Exact floating-point comparisons say so through velmora::exactlyEqual
    (dsp/ExactlyEqual.h), which JUCE 8's stricter warning flags ask for; it is
    the same code on both versions.
*/
namespace velmora::compat
{

/** JUCE's default sans-serif face, bold, at the given height.
    JUCE 8 describes fonts with FontOptions and deprecates the old
    (height, style flags) constructor; JUCE 7 has no FontOptions at all. */
inline juce::Font boldFont (float height)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, juce::Font::bold));
   #else
    return juce::Font (height, juce::Font::bold);
   #endif
}

/** Hands a plug-in format to a format manager, which owns it from then on.
    JUCE 8 takes it as a unique_ptr and deprecates the raw pointer that JUCE 7
    takes. (For hosting code, such as the host tests.) */
inline void addPluginFormat (juce::AudioPluginFormatManager& manager, std::unique_ptr<juce::AudioPluginFormat> format)
{
   #if JUCE_MAJOR_VERSION >= 8
    manager.addFormat (std::move (format));
   #else
    manager.addFormat (format.release());
   #endif
}

/** An audio file writer, or nullptr if the format cannot write these
    settings; on success the writer takes the stream, otherwise the stream
    stays with the caller. 32 bits are written as floating point, by both
    versions. JUCE 8 describes the settings with AudioFormatWriterOptions and
    deprecates the raw-pointer overloads that JUCE 7 has. (For velmora-render.) */
inline std::unique_ptr<juce::AudioFormatWriter> createWriterFor (juce::AudioFormat& format,
                                                                 std::unique_ptr<juce::OutputStream>& stream,
                                                                 double sampleRate, int numChannels, int bitsPerSample)
{
   #if JUCE_MAJOR_VERSION >= 8
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions{}.withSampleRate (sampleRate)
                                                                          .withNumChannels (numChannels)
                                                                          .withBitsPerSample (bitsPerSample));
   #else
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                             static_cast<unsigned int> (numChannels),
                                                                             bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release();

    return writer;
   #endif
}

} // namespace velmora::compat
