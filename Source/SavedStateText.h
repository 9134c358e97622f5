#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/*  What a saved state must be before the processor restores it: its text
    checked before JUCE's XML reader sees it, and its parameter entries
    settled before the tree state takes them over.
*/
namespace velmora::savedstate
{

/** The names that the saved state's tree uses (the layout of
    AudioProcessorValueTreeState's tree, which saved sessions rely on). */
namespace names
{
    inline const juce::Identifier root { "PARAMETERS" };
    inline const juce::Identifier parameterEntry { "PARAM" };
    inline const juce::Identifier id { "id" };
    inline const juce::Identifier value { "value" };
}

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

/** Gives every parameter's entry in a tree that is about to be restored the
    value that the parameter will take from it, as a number: snapped and
    limited to the parameter's range, or the default where the entry is
    missing, has no value or holds one that is not finite (a "nan" would
    reach the audio path as a non-finite gain and silence the instance).
    AudioProcessorValueTreeState itself writes a value back only where the
    parameter changed, so an entry such as "6.004" would otherwise be saved
    again as it came, although it reads as 6.0.

    Done on the new tree before it is shared, so nothing here races with the
    state's own updates. Returns false for a tree that names one parameter
    in two entries: which of them should count is anybody's guess, so such
    a state is unusable. */
bool settleParameterEntries (juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters);

/** The tree that a saved state blob restores, ready for the tree state to
    take over, or nothing if the blob is unusable: its text passes
    readXmlText, its root is named names::root (in any letter case), and its
    entries are settled for these parameters (settleParameterEntries). */
std::optional<juce::ValueTree> readState (const void* data, int sizeInBytes,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters);

} // namespace velmora::savedstate
