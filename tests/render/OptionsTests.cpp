#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

namespace
{
namespace P = velmora::parameters;

Options parse (const juce::StringArray& arguments)
{
    return parseOptions (juce::ArgumentList ("velmora-render", arguments));
}

juce::StringArray withFiles (juce::StringArray arguments)
{
    arguments.addArray (juce::StringArray { "in.wav", "-o", "out.wav" });
    return arguments;
}

juce::String option (const char* parameterID)
{
    return juce::String ("--") + parameterID;
}

/** The message of the usage failure a command line ends in. */
juce::String usageError (const juce::StringArray& arguments)
{
    try
    {
        parse (arguments);
    }
    catch (const Failure& failure)
    {
        EXPECT_EQ (failure.exitCode, exitUsage) << failure.what();
        return failure.what();
    }

    ADD_FAILURE() << "accepted: " << arguments.joinIntoString (" ");
    return {};
}

std::optional<float> valueOf (const Options& options, const juce::String& id)
{
    for (const auto& [parameterID, value] : options.parameterValues)
        if (parameterID == id)
            return value;

    return {};
}

juce::String rangeOf (const P::FloatParameter& p)
{
    return formatValue (p.minimum) + " to " + formatValue (p.maximum);
}
} // namespace

TEST (RenderOptions, EveryParameterTakesItsRangeEndsAndDefaultByItsID)
{
    for (const auto* p : P::floatParameters)
        for (const auto value : { p->minimum, p->maximum, p->defaultValue })
        {
            const auto options = parse (withFiles ({ option (p->id), formatValue (value) }));
            ASSERT_TRUE (valueOf (options, p->id).has_value()) << p->id;
            EXPECT_FLOAT_EQ (*valueOf (options, p->id), value) << p->id;
            EXPECT_EQ (options.parameterValues.size(), 1u);
        }

    const auto none = parse (withFiles ({}));
    EXPECT_TRUE (none.parameterValues.empty()) << "what is not given keeps the plug-in's default";
}

TEST (RenderOptions, ValuesOutsideTheRangeAreRefusedNamingTheRange)
{
    for (const auto* p : P::floatParameters)
        for (const auto value : { p->minimum - p->step, p->maximum + p->step, p->maximum * 10.0f + 100.0f })
        {
            const auto message = usageError (withFiles ({ option (p->id), formatValue (value) }));
            EXPECT_TRUE (message.contains (option (p->id))) << message;
            EXPECT_TRUE (message.contains (rangeOf (*p))) << message;
        }
}

TEST (RenderOptions, MalformedCommandLinesAreRefused)
{
    const auto drive = option (P::drive.id), mode = option (P::mode.id);

    const std::vector<std::pair<juce::StringArray, const char*>> cases {
        { withFiles ({ drive, "12dB" }),                     "takes a number" },
        { withFiles ({ drive, "nan" }),                      "takes a number" },
        { withFiles ({ drive, "inf" }),                      "takes a number" },
        { withFiles ({ drive, "1e400" }),                    "takes a number" },
        { withFiles ({ drive + "=" }),                       "needs a value" },
        { withFiles ({ drive, "3", drive, "4" }),            "given twice" },
        { withFiles ({ drive, "3", drive + "=4" }),          "given twice" },
        { withFiles ({ mode, "5" }),                         "soft, hard, tube or asym" },
        { withFiles ({ mode, "1.5" }),                       "soft, hard, tube or asym" },
        { withFiles ({ mode, "-1" }),                        "soft, hard, tube or asym" },
        { withFiles ({ mode, "tubby" }),                     "soft, hard, tube or asym" },
        { withFiles ({ "--format", "mp3" }),                 "wav, aiff or flac" },
        { withFiles ({ "--bits", "20" }),                    "16, 24 or 32" },
        { withFiles ({ "--bits", "24x" }),                   "16, 24 or 32" },
        { withFiles ({ "--bits", "32", "--format", "flac" }), "does not fit FLAC" },
        { withFiles ({ "--bits", "32", "--format", "aiff" }), "does not fit AIFF" },
        { withFiles ({ "--frobnicate" }),                    "unknown option --frobnicate" },
        { { "in.wav", "out.wav" },                           "no destination" },
        { { "-o", "out.wav" },                               "no input files" },
        { { "in.wav", "-o" },                                "needs a value" },
        { { "in.wav", "-o", "out.wav", drive },              "needs a value" },
    };

    for (const auto& [arguments, fragment] : cases)
    {
        const auto message = usageError (arguments);
        EXPECT_TRUE (message.contains (fragment)) << arguments.joinIntoString (" ") << " -> " << message;
    }
}

TEST (RenderOptions, CurvesByNameInAnyLetterCaseOrByIndex)
{
    for (size_t i = 0; i < P::mode.choices.size(); ++i)
    {
        const juce::String name (P::mode.choices[i]);

        for (const auto& text : { name, name.toLowerCase(), name.toUpperCase(), juce::String (i) })
        {
            const auto options = parse (withFiles ({ option (P::mode.id), text }));
            EXPECT_EQ (valueOf (options, P::mode.id), static_cast<float> (i)) << text;
        }
    }
}

TEST (RenderOptions, OptionFormsNegativeValuesDestinationsAndInputs)
{
    const auto ceiling = option (P::ceiling.id);

    for (const auto& form : { juce::StringArray { ceiling, "-3" }, juce::StringArray { ceiling + "=-3" } })
    {
        const auto options = parse (withFiles (form));
        EXPECT_EQ (valueOf (options, P::ceiling.id), -3.0f) << form.joinIntoString (" ");
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto options = parse ({ "a.wav", "--out=renders/", "sub/b.aiff", "--overwrite", "--state", "my.state",
                                  "--format", "FLAC", "--bits", "16" });

    ASSERT_EQ (options.inputs.size(), 2);
    EXPECT_EQ (options.inputs[0], here.getChildFile ("a.wav"));
    EXPECT_EQ (options.inputs[1], here.getChildFile ("sub/b.aiff"));
    EXPECT_EQ (options.destination, here.getChildFile ("renders"));
    EXPECT_TRUE (options.destinationNamedAsFolder);
    EXPECT_TRUE (options.overwrite);
    EXPECT_EQ (options.stateFile, here.getChildFile ("my.state"));
    EXPECT_EQ (options.format, FileFormat::flac);
    EXPECT_EQ (options.bitsPerSample, 16);

    const auto plain = parse ({ "a.wav", "-o", "out.wav" });
    EXPECT_FALSE (plain.destinationNamedAsFolder);
    EXPECT_FALSE (plain.overwrite);
    EXPECT_FALSE (plain.stateFile.has_value() || plain.format.has_value() || plain.bitsPerSample.has_value());
}

TEST (RenderOptions, ValuesBetweenStepsReachTheProcessorOnTheStepAsInTheHost)
{
    for (const auto* p : P::floatParameters)
    {
        const auto between = p->defaultValue + (p->defaultValue < p->maximum ? 0.4f : -0.4f) * p->step;
        const auto options = parse (withFiles ({ option (p->id), juce::String (between, 6) }));

        const auto processor = createProcessor ({ {}, options.parameterValues }, 2, 48000.0);
        const auto value = processor->apvts.getRawParameterValue (p->id)->load();

        EXPECT_FLOAT_EQ (value, p->range().snapToLegalValue (between)) << p->id;
        EXPECT_FLOAT_EQ (value, p->defaultValue) << p->id << ": 0.4 of a step rounds back to the default";
    }
}

TEST (RenderHelp, NamesEveryOptionWithItsRangeUnitAndDefault)
{
    const auto help = helpText ("velmora-render");

    for (const auto* p : P::floatParameters)
    {
        const auto unit = juce::String (p->label).trim();
        const auto afterOption = help.fromFirstOccurrenceOf (option (p->id) + " ", false, false);
        const auto entry = afterOption.upToFirstOccurrenceOf ("\n  -", false, false);

        EXPECT_TRUE (afterOption.isNotEmpty()) << p->id;
        EXPECT_TRUE (entry.contains (p->name)) << entry;
        EXPECT_TRUE (entry.contains (rangeOf (*p) + (unit.isEmpty() ? "" : " " + unit))) << entry;
        EXPECT_TRUE (entry.contains ("steps of " + formatValue (p->step))) << entry;
        EXPECT_TRUE (entry.contains ("default " + formatValue (p->defaultValue) + (unit.isEmpty() ? "" : " " + unit))) << entry;
    }

    const auto modeEntry = help.fromFirstOccurrenceOf (option (P::mode.id) + " ", false, false)
                               .upToFirstOccurrenceOf ("\n  -", false, false);

    for (const auto* name : P::mode.choices)
        EXPECT_TRUE (modeEntry.contains (juce::String (name).toLowerCase())) << modeEntry;

    EXPECT_TRUE (modeEntry.contains ("default " + juce::String (P::mode.choices[0]).toLowerCase())) << modeEntry;

    for (const auto* other : { "--state FILE", "-o, --out DEST", "--format FORMAT", "--bits BITS", "--overwrite", "--help" })
        EXPECT_TRUE (help.contains (other)) << other;

    EXPECT_TRUE (help.contains ("0.1 dB")) << "the help says what counts as bent";
}
