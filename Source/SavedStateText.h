#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::savedstate
{

/** The blob that getStateInformation writes: magic, text length, XML text, a zero byte. */
constexpr char magic[] = { 'V', 'C', '2', '!' };
constexpr int headerBytes = 8;

/** A real state is a few hundred bytes, two elements deep. */
constexpr int maxTextBytes = 64 * 1024;
constexpr int maxElementDepth = 16;

/** The XML text of a saved state blob, or nothing if the blob is unusable.

    The text is taken as JUCE's getXmlFromBinary takes it (the length field
    cut to the data, the text ending at its first zero byte) and is then
    checked with a strict XML parser before anything else reads it: JUCE's
    own XML and UTF-8 readers trust their input, and a damaged or hostile
    blob could make them read past the text, recurse without end or hang.
    A usable text is well-formed UTF-8 XML of bounded size and depth, with
    no document type, entity declarations or processing instructions beyond
    the XML declaration, no attribute given twice, and plain ASCII names.
*/
std::optional<juce::String> readXmlText (const void* data, int sizeInBytes);

/** The number at the start of a stored value's text, read as JUCE reads it
    (0 where there is none, infinite where it overflows), but safe on any text:
    JUCE adds up an exponent's digits in an int without a limit. */
double readNumber (const juce::String& text);

} // namespace velmora::savedstate
