#include "SavedStateText.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace velmora::savedstate
{
namespace
{
/** Walks a text with expat and stops at the first thing a saved state never holds. */
class TextChecker
{
public:
    TextChecker()
        // The encoding is fixed, whatever the XML declaration says: JUCE reads the text as UTF-8.
        : parser (XML_ParserCreate ("UTF-8"), &XML_ParserFree)
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser.get(), this);
        XML_SetElementHandler (parser.get(), startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser.get(), rejectDoctype);
        XML_SetEntityDeclHandler (parser.get(), rejectEntity);
        XML_SetProcessingInstructionHandler (parser.get(), rejectProcessingInstruction);
    }

    bool accepts (const char* text, int numBytes)
    {
        return parser != nullptr
            && XML_Parse (parser.get(), text, numBytes, XML_TRUE) == XML_STATUS_OK
            && ! rejected;
    }

private:
    static TextChecker& self (void* userData)   { return *static_cast<TextChecker*> (userData); }

    void reject()
    {
        rejected = true;
        XML_StopParser (parser.get(), XML_FALSE);
    }

    /** Names as JUCE writes them for a ValueTree: ASCII, no namespace prefix.
        (A "base64:" prefix, for one, would make JUCE store a second property
        under the same name.) */
    static bool isPlainName (const XML_Char* name)
    {
        const auto isLetter = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
        const auto isDigit  = [] (char c) { return c >= '0' && c <= '9'; };

        if (! isLetter (*name))
            return false;

        for (auto* c = name + 1; *c != 0; ++c)
            if (! (isLetter (*c) || isDigit (*c) || *c == '-' || *c == '.'))
                return false;

        return true;
    }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& checker = self (userData);

        if (++checker.depth > maxElementDepth || ! isPlainName (name))
            return checker.reject();

        // expat itself refuses an attribute given twice.
        for (auto* attribute = attributes; *attribute != nullptr; attribute += 2)
            if (! isPlainName (*attribute))
                return checker.reject();
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        --self (userData).depth;
    }

    static void XMLCALL rejectDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        self (userData).reject();
    }

    static void XMLCALL rejectEntity (void* userData, const XML_Char*, int, const XML_Char*, int,
                                      const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        self (userData).reject();
    }

    // The XML declaration is not a processing instruction to expat, so it never comes here.
    static void XMLCALL rejectProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        self (userData).reject();
    }

    std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser;
    int depth = 0;
    bool rejected = false;
};

std::int32_t readLittleEndianInt32 (const unsigned char* bytes) noexcept
{
    const auto value = static_cast<std::uint32_t> (bytes[0])
                     | static_cast<std::uint32_t> (bytes[1]) << 8
                     | static_cast<std::uint32_t> (bytes[2]) << 16
                     | static_cast<std::uint32_t> (bytes[3]) << 24;
    std::int32_t result;
    std::memcpy (&result, &value, sizeof (result));
    return result;
}
} // namespace

std::optional<juce::String> readXmlText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (std::memcmp (bytes, magic, sizeof (magic)) != 0)
        return {};

    const auto lengthField = readLittleEndianInt32 (bytes + sizeof (magic));

    if (lengthField <= 0)
        return {};

    // A length past the data is cut to the data; the text ends at its first zero byte.
    const auto* text = reinterpret_cast<const char*> (bytes + headerBytes);
    const auto available = std::min (lengthField, sizeInBytes - headerBytes);
    const auto* end = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (available)));
    const auto numBytes = end != nullptr ? static_cast<int> (end - text) : available;

    if (numBytes == 0 || numBytes > maxTextBytes)
        return {};

    if (! TextChecker().accepts (text, numBytes))
        return {};

    return juce::String::fromUTF8 (text, numBytes);
}

double readNumber (const juce::String& text)
{
    // Past four significant digits an exponent can only mean "infinite" or
    // "zero", so longer ones are cut to 9999 before JUCE sees them.
    constexpr size_t longestExponent = 4;
    auto utf8 = text.toStdString();

    const auto skip = [&utf8] (size_t i, auto predicate)
    {
        while (i < utf8.size() && predicate (utf8[i]))
            ++i;
        return i;
    };

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] != 'e' && utf8[i] != 'E')
            continue;

        auto digits = i + 1;
        if (digits < utf8.size() && (utf8[digits] == '+' || utf8[digits] == '-'))
            ++digits;

        const auto significant = skip (digits, [] (char c) { return c == '0'; });
        const auto end = skip (significant, [] (char c) { return c >= '0' && c <= '9'; });

        if (end - significant > longestExponent)
            utf8.replace (digits, end - digits, std::string (longestExponent, '9'));
    }

    return juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())).getDoubleValue();
}

bool settleParameterEntries (juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<juce::RangedAudioParameter*> ranged;

    for (auto* parameter : parameters)
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged.push_back (p);

    // Entries that are missing are appended in the order in which the tree
    // state would append them: by ID.
    std::sort (ranged.begin(), ranged.end(), [] (auto* a, auto* b) { return a->paramID.compare (b->paramID) < 0; });

    for (auto* parameter : ranged)
    {
        juce::ValueTree entry;

        for (auto child : state)
        {
            if (child.getProperty (names::id).toString() != parameter->paramID)
                continue;

            if (entry.isValid())
                return false;

            entry = child;
        }

        const auto& range = parameter->getNormalisableRange();
        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (entry.isValid() && entry.hasProperty (names::value))
        {
            const auto stored = readNumber (entry.getProperty (names::value).toString());

            if (std::isfinite (stored))
                value = parameter->convertFrom0to1 (parameter->convertTo0to1 (
                            static_cast<float> (juce::jlimit<double> (range.start, range.end, stored))));
        }

        if (! entry.isValid())
        {
            entry = juce::ValueTree (names::parameterEntry);
            entry.setProperty (names::id, parameter->paramID, nullptr);
            state.appendChild (entry, nullptr);
        }

        entry.setProperty (names::value, static_cast<double> (value), nullptr);
    }

    return true;
}

std::optional<juce::ValueTree> readState (const void* data, int sizeInBytes,
                                          const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    const auto text = readXmlText (data, sizeInBytes);

    if (! text.has_value())
        return {};

    const auto xml = juce::parseXML (*text);

    // The root's name, in any letter case (a restored tree keeps the case it
    // came with). Compared with the constant rather than with the tree in
    // use, which another thread's restore may be replacing at this moment.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (names::root.toString()))
        return {};

    auto state = juce::ValueTree::fromXml (*xml);

    if (! settleParameterEntries (state, parameters))
        return {};

    return state;
}

} // namespace velmora::savedstate
