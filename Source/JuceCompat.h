#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

/*  The one place where the code bends to the JUCE version it is built against.
    Velmora builds with JUCE 7 (Debian's packaged modules) and JUCE 8; anything
    that is spelt differently between the two goes here, behind a name that
    says what it means, so the rest of the code reads the same on both.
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

} // namespace velmora::compat
