/*
 * Checks that the processor's saved state keeps its byte format and that a restore leaves usable
 * parameter values. Blobs are built in memory from XML text or read from a corpus folder, handed
 * to a processor, and judged by the parameter values and, in most tests, by the next save. A blob
 * that is broken as a whole must change nothing, while a bad entry in a readable one gives way to
 * a default, a limit or zero. No processor passes from one test to the next, so the tests can run
 * in any order.
 */
#include "StateInvariants.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora::test;

/*  The IDs, tags and texts here are written out rather than taken from
    Parameters.h on purpose: they are the saved-state format that every stored
    session relies on, and these tests hold the processor to it.
*/
namespace
{
// The entries stand in alphabetical order of their IDs, and whole numbers keep one decimal, as in
// 6.0. A changed default, ID or order breaks the byte comparison below.
const juce::String defaultXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="ceiling" value="-1.0"/>)"
    R"(<PARAM id="drive" value="6.0"/><PARAM id="mix" value="1.0"/><PARAM id="mode" value="0.0"/>)"
    R"(<PARAM id="output" value="0.0"/></PARAMETERS>)";

/** A blob laid out as the processor writes it: magic, length, text, zero. */
juce::MemoryBlock blobWithText (const juce::String& xml, std::optional<juce::uint32> lengthField = {}, const char* magic = "VC2!")
{
    // The pointer belongs to xml, and the size leaves out the terminating zero, which is appended
    // separately at the end.
    const auto utf8 = xml.toRawUTF8();
    const auto size = static_cast<int> (xml.getNumBytesAsUTF8());
    juce::MemoryBlock block;
    block.append (magic, 4);
    // A caller can make this field disagree with the text; without one it is the real size. The
    // swap stores it low byte first on every machine, so 220 becomes dc 00 00 00.
    const auto length = juce::ByteOrder::swapIfBigEndian (lengthField.value_or (static_cast<juce::uint32> (size)));
    block.append (&length, 4);
    block.append (utf8, static_cast<size_t> (size));
    block.append ("", 1);
    return block;
}

// Children go in unescaped, so they must already be the XML that a test wants. The declaration and
// the single space after it match the processor's own output, which lets whole texts be compared.
juce::String paramsXml (const juce::String& children, const juce::String& tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}

juce::String xmlOf (const juce::MemoryBlock& block)
{
    // Skips the 8 bytes of magic and length and drops the closing zero, so a blob of 229 bytes
    // gives 220 bytes of text. The block must hold at least 9 bytes, or the length turns negative.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

// Expected values in the order in which the tests fill Settings, not that of the XML entries. The
// mode is a float because the parameter is read as one: tube is 2 and asym is 3.
struct Values
{
    float drive, ceiling, mix, output, mode;
};

// Reads the current parameter values, not the saved text, so a test that cares about both compares
// a save as well. A failed check does not stop the others, so one run shows every wrong parameter.
void expectValues (VelmoraAudioProcessor& p, const Values& v)
{
    EXPECT_FLOAT_EQ (parameterValue (p, "drive"), v.drive);
    EXPECT_FLOAT_EQ (parameterValue (p, "ceiling"), v.ceiling);
    EXPECT_FLOAT_EQ (parameterValue (p, "mix"), v.mix);
    EXPECT_FLOAT_EQ (parameterValue (p, "output"), v.output);
    EXPECT_FLOAT_EQ (parameterValue (p, "mode"), v.mode);
}
} // namespace

TEST (State, NewInstanceSavesTheDefaultBlobByteForByte)
{
    VelmoraAudioProcessor processor;
    const auto block = save (processor);

    // 4 bytes of magic, 4 of length, 220 of text and 1 closing zero. A mismatch ends the test
    // here, since the fixed offsets below would read past a shorter block.
    ASSERT_EQ (block.getSize(), 229u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const unsigned char header[] = { 0x56, 0x43, 0x32, 0x21, 0xdc, 0x00, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (bytes, header, 8), 0);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, 220), defaultXml);
    EXPECT_EQ (bytes[228], 0);

    EXPECT_EQ (save (processor), block) << "saving twice without a change gives the same blob";
}

TEST (State, RoundTripRestoresEveryParameter)
{
    VelmoraAudioProcessor processor;
    apply (processor, { 13.37f, -7.25f, 0.3f, 4.5f, Curve::asym });
    const auto saved = save (processor);
    // 0.3 has no exact float. The save writes the float that is really held, with the digits of a
    // double, so that reading the text gives the same float again.
    EXPECT_TRUE (xmlOf (saved).contains ("value=\"0.300000011920929\""));

    // Moves every parameter away from its saved value first; otherwise a restore that did nothing
    // would pass.
    apply (processor, { 1, -1, 1, 0, Curve::hard });
    restore (processor, saved);
    expectValues (processor, { 13.37f, -7.25f, 0.3f, 4.5f, 3 });

    VelmoraAudioProcessor fresh;
    restore (fresh, saved);
    expectValues (fresh, { 13.37f, -7.25f, 0.3f, 4.5f, 3 });
    // The second instance must save the same bytes, so nothing of the first one's history may get
    // into the blob.
    EXPECT_EQ (save (fresh), saved);
}

TEST (State, LowerCaseRootIsAcceptedAndKept)
{
    VelmoraAudioProcessor processor;
    restore (processor, blobWithText (paramsXml (R"(<PARAM id="drive" value="12.0"/>)", "parameters")));

    EXPECT_FLOAT_EQ (parameterValue (processor, "drive"), 12.0f);
    EXPECT_TRUE (xmlOf (save (processor)).contains ("<parameters>"));
}

TEST (State, MissingOrUnreadableEntriesFallBackSafely)
{
    struct Case { const char* what; const char* children; Values expected; };
    // The fallback depends on what is wrong. A missing entry or value gives the default (drive 6),
    // a number out of range gives the nearest end (drive 40 becomes 24), and text without a number
    // gives 0 even where the default differs (ceiling "x" becomes 0, not -1).
    const Case cases[] = {
        { "missing output child gives its default",
          R"(<PARAM id="ceiling" value="-3.0"/><PARAM id="drive" value="9.0"/><PARAM id="mix" value="0.5"/><PARAM id="mode" value="2.0"/>)",
          { 9.0f, -3.0f, 0.5f, 0.0f, 2.0f } },
        { "out of range values are limited",
          R"(<PARAM id="drive" value="40"/><PARAM id="ceiling" value="-40"/><PARAM id="mode" value="9"/>)",
          { 24.0f, -12.0f, 1.0f, 0.0f, 3.0f } },
        { "a child without value gives the default",
          R"(<PARAM id="drive"/><PARAM id="output" value="-5.5"/>)",
          { 6.0f, -1.0f, 1.0f, -5.5f, 0.0f } },
        { "text that is no number reads as zero",
          R"(<PARAM id="drive" value="loud"/><PARAM id="mode" value="Tube"/><PARAM id="ceiling" value="x"/>)",
          { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f } },
        { "unknown ids are harmless",
          R"(<PARAM id="gain" value="3.0"/><FOO/><PARAM id="mix" value="0.25"/>)",
          { 6.0f, -1.0f, 0.25f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VelmoraAudioProcessor processor;
        // These differ from every drive, ceiling, mix and output expected above, so a parameter
        // that the restore left alone fails instead of passing for a default.
        apply (processor, { 20, -11, 0.1f, -17, Curve::hard });
        restore (processor, blobWithText (paramsXml (c.children)));
        expectValues (processor, c.expected);
    }
}

TEST (State, NonFiniteValuesCannotSilenceTheInstance)
{
    VelmoraAudioProcessor processor;
    // Infinity is not limited as a large number is: mix at -inf ends at its default of 1, not at
    // 0, the low end.
    restore (processor, blobWithText (paramsXml (R"(<PARAM id="drive" value="nan"/><PARAM id="output" value="inf"/><PARAM id="mix" value="-inf"/>)")));

    // Unreadable entries take their defaults, like entries without a value.
    expectValues (processor, { 6, -1, 1, 0, 0 });
}

TEST (State, MalformedBlobsChangeNothing)
{
    const auto good = blobWithText (paramsXml (R"(<PARAM id="drive" value="20.0"/>)"));
    auto truncated = good;
    // Keeps the magic and a length that promises text, with no text behind them.
    truncated.setSize (8);

    auto withZeroAt8 = good;
    // Byte 8 is the first of the text, so the text ends before it starts, although the length
    // field still counts all of it.
    static_cast<char*> (withZeroAt8.getData())[8] = 0;

    // Where an entry is present it asks for a drive of 20, which would show against the 3 set
    // below. The length -5 is stored as fffffffb and is negative only when read as a signed
    // number.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "8 bytes",         truncated },
        { "reversed magic",  blobWithText (paramsXml (R"(<PARAM id="drive" value="20.0"/>)"), std::nullopt, "!2CV") },
        { "length 0",        blobWithText (paramsXml (R"(<PARAM id="drive" value="20.0"/>)"), 0u) },
        { "negative length", blobWithText (paramsXml (R"(<PARAM id="drive" value="20.0"/>)"), static_cast<juce::uint32> (-5)) },
        { "another root",    blobWithText (paramsXml (R"(<PARAM id="drive" value="20.0"/>)", "SETTINGS")) },
        { "empty text",      blobWithText ("") },
        { "not xml",         blobWithText ("VC2! is not a document <<<") },
        { "leading zero",    withZeroAt8 },
    };

    for (const auto& [what, blob] : cases)
    {
        SCOPED_TRACE (what);
        VelmoraAudioProcessor processor;
        apply (processor, { 3, -2, 0.5f, 1, Curve::tube });
        // Taken after the settings and before the restore. The bytes also catch a change to the
        // saved tree that the parameter values do not show.
        const auto before = save (processor);

        restore (processor, blob);
        expectValues (processor, { 3, -2, 0.5f, 1, 2 });
        EXPECT_EQ (save (processor), before);
    }

    VelmoraAudioProcessor processor;
    // The size claims 100 bytes behind a null pointer; nothing can be read, and the defaults stay.
    processor.setStateInformation (nullptr, 100);
    expectValues (processor, { 6, -1, 1, 0, 0 });
}

TEST (State, LengthBeyondTheDataIsCutToTheData)
{
    // Unlike a zero or negative length, one that is too large does not reject the blob: the field
    // claims 100000 bytes, only 96 bytes of text and the closing zero follow, and the drive still
    // arrives.
    auto blob = blobWithText (paramsXml (R"(<PARAM id="drive" value="18.5"/>)"), 100000u);
    VelmoraAudioProcessor processor;
    restore (processor, blob);
    EXPECT_FLOAT_EQ (parameterValue (processor, "drive"), 18.5f);
}

//==============================================================================
namespace
{
// juce::File expects an absolute path, so the macro must hold one.
juce::File seedCorpus()   { return juce::File (VELMORA_STATE_CORPUS); }

juce::MemoryBlock seed (const juce::String& name)
{
    juce::MemoryBlock block;
    const auto file = seedCorpus().getChildFile (name);
    // Without this check a missing seed would give an empty block, which could pass for a blob
    // that was properly ignored.
    EXPECT_TRUE (file.loadFileAsData (block)) << name;
    return block;
}
} // namespace

TEST (State, DamagedAndHostileBlobsAreIgnored)
{
    // Each of these once crashed, hung or corrupted the restore, or would
    // have handed JUCE's XML reader a text it cannot be trusted with.
    const char* const seeds[] = {
        "utf8-truncated-at-end",         // reading past the end of the text
        "utf8-truncated-in-attribute",
        "utf8-overlong",
        "utf8-surrogate",
        "utf8-latin1-declared",          // the declaration must not switch the check off
        "zero-byte-inside",
        "nesting-deep",                  // stack overflow
        "entity-self-reference",         // stack overflow
        "entity-amplification",          // quadratic time
        "doctype",
        "processing-instruction-then-text", // endless loop
        "processing-instruction-first",
        "declaration-twice",
        "entity-unterminated",           // negative-size copy
        "entity-unknown",
        "entity-char-reference-out-of-range",
        "attribute-duplicated",          // value in effect and saved text from different attributes
        "attribute-base64-prefix",       // the same, through a second property of one name
        "entry-duplicated",              // two entries for one parameter
        "over-size-limit",
    };

    for (const auto* name : seeds)
    {
        SCOPED_TRACE (name);
        // A new processor for each seed keeps the effects of one out of the next, and the
        // non-default settings make a fall back to defaults visible.
        VelmoraAudioProcessor processor;
        apply (processor, { 3, -2, 0.5f, 1, Curve::tube });
        const auto before = save (processor);

        restore (processor, seed (name));
        expectValues (processor, { 3, -2, 0.5f, 1, 2 });
        EXPECT_EQ (save (processor), before);
    }
}

TEST (State, EveryEntrySavesTheValueInEffectAfterARestore)
{
    // Values that snap to the one already in effect, entries without a value
    // and missing entries: the tree state alone would save them as they came.
    struct Case { const char* what; const char* children; const char* saved; };
    // Existing entries keep their places and missing ones are added behind them. Size decides how
    // a huge number ends: -1e39 is too large for a float but not for a double and is limited to
    // -12.0, while -2e99999999999 is too large for both and gives the default 0.0. The long
    // exponent with leading zeros is just 1, so -0.5 becomes -5.0.
    const Case cases[] = {
        { "a value that snaps to the current one, entries missing",
          R"(<PARAM id="drive" value="6.004"/>)",
          R"(<PARAM id="drive" value="6.0"/><PARAM id="ceiling" value="-1.0"/><PARAM id="mix" value="1.0"/>)"
          R"(<PARAM id="mode" value="0.0"/><PARAM id="output" value="0.0"/>)" },
        { "entries without a value or with an unreadable one, unknown entries kept",
          R"(<PARAM id="output"/><X id="gain" value="nan"/><PARAM id="mix" value="nan"/><PARAM id="mode" value="2.5"/>)"
          R"(<PARAM id="ceiling" value="-1e39"/><PARAM id="drive" value="6.0000001"/>)",
          R"(<PARAM id="output" value="0.0"/><X id="gain" value="nan"/><PARAM id="mix" value="1.0"/><PARAM id="mode" value="2.0"/>)"
          R"(<PARAM id="ceiling" value="-12.0"/><PARAM id="drive" value="6.0"/>)" },
        { "exponents too long for an int",
          R"(<PARAM id="drive" value="1e-99999999999"/><PARAM id="ceiling" value="-0.5e0000000000000000001"/>)"
          R"(<PARAM id="output" value="-2e99999999999"/>)",
          R"(<PARAM id="drive" value="0.0"/><PARAM id="ceiling" value="-5.0"/><PARAM id="output" value="0.0"/>)"
          R"(<PARAM id="mix" value="1.0"/><PARAM id="mode" value="0.0"/>)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VelmoraAudioProcessor processor;
        restore (processor, blobWithText (paramsXml (c.children, "parameters")));
        EXPECT_EQ (xmlOf (save (processor)), paramsXml (c.saved, "parameters"));
    }
}

TEST (State, SeedCorpusKeepsEveryRuleAndSavedBlobsLoadAsTheyAre)
{
    const auto files = seedCorpus().findChildFiles (juce::File::findFiles, false);
    // With an empty folder the loop would check nothing and the test would pass.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));

        // Joining the lines puts every broken rule into one failure message.
        EXPECT_EQ (checkRestoredState (block.getData(), block.getSize()).joinIntoString ("\n"), "");

        // Blobs as the plug-in saves them come back byte for byte.
        if (file.getFileName().startsWith ("saved-"))
        {
            // The file name is a promise: a seed called "saved-" must hold exactly what the
            // processor writes for its values, so a change of format fails here.
            VelmoraAudioProcessor processor;
            restore (processor, block);
            EXPECT_EQ (save (processor), block);
        }
    }
}
