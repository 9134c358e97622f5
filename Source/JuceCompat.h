#pragma once

#include <juce_graphics/juce_graphics.h>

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

} // namespace velmora::compat
