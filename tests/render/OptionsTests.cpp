/*
 * Checks how parseOptions turns a command line into Options, what it refuses and with which
 * message, and that the help text agrees with the parameters' ranges, units and defaults. Many
 * tests are tables: withFiles adds an input and a destination to the arguments under test, then
 * parse returns the options or usageError the message of the Failure thrown. Tests that loop over
 * P::floatParameters take ranges and steps from there, so they cover a new parameter as they are.
 * Two tests reach past the parser, one to a processor built from the parsed values, the other to
 * argumentsOf, which reads the raw arguments.
 */
#include "RenderTestFiles.h"

using namespace velmora::render;
using namespace velmora::render::test;

namespace
{
namespace P = velmora::parameters;

Options parse (const juce::StringArray& arguments)
{
    return parseOptions (arguments);
}

juce::StringArray withFiles (juce::StringArray arguments)
{
    // The files come last, so an option without a value would take in.wav as its value; cases
    // about a value missing at the end write out the whole line instead.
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
        // EXPECT, as a fatal ASSERT would not compile in a function that returns a value; the
        // message is still returned for the caller to compare.
        EXPECT_EQ (failure.exitCode, exitUsage) << failure.what();
        return failure.what();
    }

    // A line that was accepted fails here, and the empty message then fails the caller's check as
    // well. Exceptions of other types are left to GoogleTest.
    ADD_FAILURE() << "accepted: " << arguments.joinIntoString (" ");
    return {};
}

// None when the option was not given, which tells a default left alone from a value set. The tests
// compare the result with a plain float, and none is unequal to any number.
std::optional<float> valueOf (const Options& options, const juce::String& id)
{
    for (const auto& [parameterID, value] : options.parameterValues)
        if (parameterID == id)
            return value;

    return {};
}

// Uses formatValue, so the text is found in messages and help only if they print their numbers the
// same way.
juce::String rangeOf (const P::FloatParameter& p)
{
    return formatValue (p.minimum) + " to " + formatValue (p.maximum);
}
} // namespace

TEST (RenderOptions, EveryParameterTakesItsRangeEndsAndDefaultByItsID)
{
    // Both ends belong to the range and must be accepted. The value goes to text and back, so
    // formatValue has to write enough digits for EXPECT_FLOAT_EQ, which allows 4 units in the last
    // place.
    for (const auto* p : P::floatParameters)
        for (const auto value : { p->minimum, p->maximum, p->defaultValue })
        {
            const auto options = parse (withFiles ({ option (p->id), formatValue (value) }));
            ASSERT_TRUE (valueOf (options, p->id).has_value()) << p->id;
            EXPECT_FLOAT_EQ (*valueOf (options, p->id), value) << p->id;
            // One option gives one entry: parameters that were not named must not be filled in.
            EXPECT_EQ (options.parameterValues.size(), 1u);
        }

    const auto none = parse (withFiles ({}));
    EXPECT_TRUE (none.parameterValues.empty()) << "what is not given keeps the plug-in's default";
}

TEST (RenderOptions, ValuesOutsideTheRangeAreRefusedNamingTheRange)
{
    // One step is the nearest legal distance outside each end. The + 100 keeps the third value
    // above a maximum of 0, as ceiling has: 0 * 10 + 100 = 100, while drive gives 24 * 10 + 100 =
    // 340.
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

    // The fragment makes a row fail when its line is refused for another reason. 1e400 is past the
    // largest double and is refused like nan and inf. After an option, "--" and "-1" are its
    // value, here a bad one; on their own, "--" ends the options and "-1" is an unknown option.
    // Unknown options are matched whole and by letter case, so neither --dri nor --Drive stands
    // for --drive.
    const std::vector<std::pair<juce::StringArray, const char*>> cases {
        { withFiles ({ drive, "12dB" }),                     "takes a number" },
        { withFiles ({ drive, "nan" }),                      "takes a number" },
        { withFiles ({ drive, "inf" }),                      "takes a number" },
        { withFiles ({ drive, "1e400" }),                    "takes a number" },
        { withFiles ({ drive + "=" }),                       "needs a value" },
        { withFiles ({ drive, "3", drive, "4" }),            "given twice" },
        { withFiles ({ drive, "3", drive + "=4" }),          "given twice" },
        { { "in.wav", "-o", "a.wav", "--out=b.wav" },        "--out is given twice" },
        { withFiles ({ "--overwrite", "--overwrite" }),      "--overwrite is given twice" },
        { withFiles ({ drive, "" }),                         "--drive needs a value" },
        { withFiles ({ drive, "--" }),                       "takes a number, not \"--\"" },
        { withFiles ({ mode, "5" }),                         "soft, hard, tube or asym" },
        { withFiles ({ mode, "1.5" }),                       "soft, hard, tube or asym" },
        { withFiles ({ mode, "-1" }),                        "soft, hard, tube or asym" },
        { withFiles ({ mode, "tubby" }),                     "soft, hard, tube or asym" },
        { withFiles ({ "--format", "mp3" }),                 "wav, aiff, flac or caf" },
        { withFiles ({ "--bits", "20" }),                    "16, 24 or 32" },
        { withFiles ({ "--bits", "24x" }),                   "16, 24 or 32" },
        { withFiles ({ "--bits", "32", "--format", "flac" }), "does not fit FLAC" },
        { withFiles ({ "--jobs", "2.5" }),                   "--jobs takes a whole number" },
        { withFiles ({ "--jobs", "many" }),                  "--jobs takes a whole number" },
        { withFiles ({ "--jobs", "0" }),                     "--jobs 0 is out of range: 1 to 256" },
        { withFiles ({ "--jobs=257" }),                      "--jobs 257 is out of range: 1 to 256" },
        { withFiles ({ "--frobnicate" }),                    "unknown option --frobnicate" },
        { withFiles ({ "-1" }),                              "unknown option -1" },
        { { "-", "-", "-o", "out" },                         "- (stdin) is given twice: it can be read only once" },
        { { "in.wav", "-o", "-" },                           "-o - (stdout) needs --format: no file name gives one" },
        { { "a.wav", "b.wav", "-o", "-", "--format", "wav" }, "-o - (stdout) takes one input, not 2" },
        { withFiles ({ "---drive" }),                        "unknown option ---drive" },
        { withFiles ({ "--Drive", "3" }),                    "unknown option --Drive" },
        { withFiles ({ "--dri", "3" }),                      "unknown option --dri" },
        { withFiles ({ "" }),                                "an input's name is empty" },
        { { "in.wav", "out.wav" },                           "no destination" },
        { { "-o", "out.wav" },                               "no input files" },
        { { "-o", "out.wav", "--" },                         "no input files" },
        { { "in.wav", "-o" },                                "-o needs a value" },
        { { "in.wav", "-o", "out.wav", drive },              "--drive needs a value" },
        { { "in.wav", "-o", "out.wav", drive + "=" },        "--drive needs a value" },

        // Forms CLI11 itself would read otherwise: "--out=" taking the next
        // argument as the file, "-o=x" naming "=x", a flag taking a value.
        { { "in.wav", "--out=", "out.wav" },                 "--out needs a value" },
        { { "in.wav", "-o=out.wav" },                        "-o takes its value as the next argument" },
        { { "in.wav", "-oout.wav" },                         "-o takes its value as the next argument" },
        { withFiles ({ "--overwrite=no" }),                  "--overwrite takes no value" },
        { withFiles ({ "--keep-going=true" }),               "--keep-going takes no value" },

        // Choices by name only: the numbers CLI11 maps the names to are not names.
        { withFiles ({ "--report", "xml" }),                 "--report takes text or json, not \"xml\"" },
        { withFiles ({ "--report", "1" }),                   "--report takes text or json, not \"1\"" },
        { withFiles ({ "--format", "2" }),                   "--format takes wav, aiff, flac or caf, not \"2\"" },
        { withFiles ({ "--bits", "030" }),                   "--bits takes 16, 24 or 32, not \"030\"" },
        { withFiles ({ "--oversample", "3" }),               "--oversample takes 1, 2, 4, 8 or 16, not \"3\"" },
        { withFiles ({ "--report", "json", "--report=text" }), "--report is given twice" },
        { { "in.wav", "-o", "out.wav", "--report" },         "--report needs a value" },
        { withFiles ({ "--loudness", "--loudness" }),        "--loudness is given twice" },
        { withFiles ({ "--loudness=yes" }),                  "--loudness takes no value" },
    };

    for (const auto& [arguments, fragment] : cases)
    {
        // usageError has already reported a line that was accepted; the check below finds those
        // refused with the wrong message.
        const auto message = usageError (arguments);
        EXPECT_TRUE (message.contains (fragment)) << arguments.joinIntoString (" ") << " -> " << message;
    }
}

TEST (RenderOptions, CurvesByNameInAnyLetterCaseOrByIndex)
{
    // A curve is stored as its index in choices, as a float, whichever way it was written: the
    // third name and the text "2" both give 2.0.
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

TEST (RenderOptions, EveryNumericOptionTakesSignedValuesInBothSpellings)
{
    // A value with a minus sign is a value, never an option (nor -h, the
    // help), written after the option or after "=".
    struct Case
    {
        juce::String option, text;
        std::optional<float> value;   // none: refused, with this in the message
        juce::String refusal;
    };

    const auto drive = option (P::drive.id), ceiling = option (P::ceiling.id), mix = option (P::mix.id),
               output = option (P::output.id), mode = option (P::mode.id);

    // 0 and -0 compare equal as floats, so both rows expect 0. -1 is accepted for ceiling and
    // refused for drive, which shows that the range decides and not the minus sign. -1e1 is -10.
    const Case cases[] {
        { drive,   "0",     0.0f,   {} },
        { drive,   "-0",    0.0f,   {} },
        { drive,   "24",    24.0f,  {} },
        { drive,   "-1",    {},     "--drive -1 is out of range: Drive goes from 0 to 24 dB" },
        { ceiling, "-1",    -1.0f,  {} },
        { ceiling, "-12",   -12.0f, {} },
        { ceiling, "+0",    0.0f,   {} },
        { ceiling, "-13",   {},     "--ceiling -13 is out of range: Ceiling goes from -12 to 0 dB" },
        { ceiling, "-h",    {},     "--ceiling takes a number, not \"-h\"" },
        { mix,     "0.5",   0.5f,   {} },
        { mix,     "-0.5",  {},     "--mix -0.5 is out of range: Mix goes from 0 to 1" },
        { output,  "-10",   -10.0f, {} },
        { output,  "-18",   -18.0f, {} },
        { output,  "-1e1",  -10.0f, {} },
        { output,  "6",     6.0f,   {} },
        { output,  "-18.5", {},     "--output -18.5 is out of range: Output goes from -18 to 6 dB" },
        { mode,    "2",     2.0f,   {} },
        { mode,    "-1",    {},     "--mode takes soft, hard, tube or asym (or 0 to 3), not \"-1\"" },
        { "--jobs", "1",    1.0f,   {} },
        { "--jobs", "256",  256.0f, {} },
        { "--jobs", "-2",   {},     "--jobs -2 is out of range: 1 to 256 files at once" },
    };

    // Both spellings must end alike: --drive and -1 as two arguments, and --drive=-1 as one.
    for (const auto& c : cases)
        for (const auto& form : { juce::StringArray { c.option, c.text }, juce::StringArray { c.option + "=" + c.text } })
        {
            SCOPED_TRACE (form.joinIntoString (" "));

            if (! c.value.has_value())
            {
                // The whole message is compared, not a part of it, so the option, the text as
                // typed, the range and the unit must all agree.
                EXPECT_EQ (usageError (withFiles (form)), c.refusal);
                continue;
            }

            const auto options = parse (withFiles (form));
            EXPECT_EQ (options.action, Options::Action::render);
            // in.wav is the one input: the value was not taken for a file as well, nor the file
            // for a value.
            EXPECT_EQ (options.inputs.size(), 1);

            // jobs is a field of Options, not a parameter, so it is compared on its own. substring
            // (2) drops the two dashes to get a parameter's ID.
            if (c.option == "--jobs")
                EXPECT_EQ (options.jobs, static_cast<int> (*c.value));
            else
                EXPECT_EQ (valueOf (options, c.option.substring (2)), *c.value);
        }
}

TEST (RenderOptions, HelpAndVersionWinOverAnythingElseButNeverAsAValue)
{
    const auto ceiling = option (P::ceiling.id);

    // Mistakes such as --jobs 0, an unknown option or a missing value must not throw when help or
    // version is asked for. The exception is in the render rows: right after --state or -o, the
    // words -h, --help and --version are file names, so they ask for nothing.
    const std::vector<std::pair<juce::StringArray, Options::Action>> cases {
        { { "--help" },                                        Options::Action::help },
        { { "-h" },                                            Options::Action::help },
        { { "--version" },                                     Options::Action::version },
        { { ceiling, "-1", "--help" },                         Options::Action::help },
        { withFiles ({ ceiling, "-1", "-h" }),                 Options::Action::help },
        { withFiles ({ ceiling, "-13", "--version" }),         Options::Action::version },
        { withFiles ({ "--report", "xml", "-h" }),             Options::Action::help },
        { withFiles ({ "--loudness=no", "--help" }),           Options::Action::help },
        { withFiles ({ "-o=x.wav", "--version" }),             Options::Action::version },
        { { "--wobble", "--jobs", "0", "-h" },                 Options::Action::help },
        { { "--version", "in.wav", "-o" },                     Options::Action::version },
        { withFiles ({ ceiling, "-1" }),                       Options::Action::render },
        { withFiles ({ "--state", "-h" }),                     Options::Action::render },
        { withFiles ({ "--state", "--version" }),              Options::Action::render },
        { { "in.wav", "-o", "--help" },                        Options::Action::render },
    };

    for (const auto& [arguments, action] : cases)
        EXPECT_EQ (parse (arguments).action, action) << arguments.joinIntoString (" ");

    // Names are resolved against the working directory. The test creates none of these files, so
    // parsing must not need them to exist.
    const auto here = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ (parse (withFiles ({ "--state", "-h" })).stateFile, here.getChildFile ("-h"));
    EXPECT_EQ (parse ({ "in.wav", "-o", "--help" }).destination, here.getChildFile ("--help"));
    EXPECT_EQ (valueOf (parse (withFiles ({ ceiling, "-1" })), P::ceiling.id), -1.0f);
}

TEST (RenderOptions, EveryArgumentAfterTheDoubleDashIsAnInput)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Before the "--", options and inputs may be mixed. After it --drive, 3 and -h are file names,
    // and so is the second "--", which is why no parameter is set and no help asked for.
    const auto options = parse ({ "-o", "out.wav", "a.wav", "--", "-take1.wav", "--drive", "3", "--", "-h" });

    const juce::Array<juce::File> expected { here.getChildFile ("a.wav"), here.getChildFile ("-take1.wav"),
                                             here.getChildFile ("--drive"), here.getChildFile ("3"),
                                             here.getChildFile ("--"), here.getChildFile ("-h") };
    EXPECT_EQ (options.inputs, expected);
    EXPECT_EQ (options.action, Options::Action::render);
    EXPECT_TRUE (options.parameterValues.empty());
}

TEST (RenderOptions, OptionFormsDestinationsAndInputs)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Inputs stand between options here, and values come in both forms. The File for the
    // destination compares equal to one without the slash, so destinationNamedAsFolder has to keep
    // that the user named a folder.
    const auto options = parse ({ "a.wav", "--out=renders/", "sub/b.aiff", "--overwrite", "--state", "my.state",
                                  "--format", "FLAC", "--bits", "16", "--jobs", "3", "--keep-going" });

    // ASSERT, since an index outside a juce::Array gives an empty File and the next two checks
    // would mislead.
    ASSERT_EQ (options.inputs.size(), 2);
    EXPECT_EQ (options.inputs[0], here.getChildFile ("a.wav"));
    EXPECT_EQ (options.inputs[1], here.getChildFile ("sub/b.aiff"));
    EXPECT_EQ (options.destination, here.getChildFile ("renders"));
    EXPECT_TRUE (options.destinationNamedAsFolder);
    EXPECT_TRUE (options.overwrite);
    EXPECT_EQ (options.stateFile, here.getChildFile ("my.state"));
    EXPECT_EQ (options.format, FileFormat::flac);
    EXPECT_EQ (options.bitsPerSample, 16);
    EXPECT_EQ (options.jobs, 3);
    EXPECT_TRUE (options.keepGoing);

    EXPECT_EQ (parse ({ "a.wav", "--out", "b.wav" }).destination, here.getChildFile ("b.wav"));
    EXPECT_EQ (parse ({ "a.wav", "-o", "'b.wav'" }).destination, here.getChildFile ("'b.wav'")) << "names are taken as they are";

    // juce::String expects ASCII from a plain char pointer, so text with accents must go through
    // CharPointer_UTF8.
    const juce::String accented (juce::CharPointer_UTF8 ("pr\xc3\xa9-mix \xe2\x80\x94 1.wav"));
    EXPECT_EQ (parse ({ accented, "-o", "out.wav" }).inputs, juce::Array<juce::File> { here.getChildFile (accented) });

    // A lone "-" is stdin among the inputs and stdout after -o. It stays stdin even after "--", so
    // a file of that name has to be written as ./-.
    const auto piped = parse ({ "-", "-o", "-", "--format", "flac" });
    EXPECT_EQ (piped.inputs, juce::Array<juce::File> { standardInput() });
    EXPECT_EQ (piped.destination, standardOutput());
    EXPECT_EQ (parse ({ "-o", "out.wav", "--", "-" }).inputs, juce::Array<juce::File> { standardInput() });
    EXPECT_EQ (parse ({ "./-", "-o", "./-.wav" }).inputs, juce::Array<juce::File> { here.getChildFile ("-") }) << "a file named -";

    // The defaults: the state file, format and bit depth stay empty rather than get a value, so
    // later code can tell that the user did not choose them.
    const auto plain = parse ({ "a.wav", "-o", "out.wav" });
    EXPECT_EQ (plain.action, Options::Action::render);
    EXPECT_FALSE (plain.destinationNamedAsFolder);
    EXPECT_FALSE (plain.overwrite);
    EXPECT_FALSE (plain.keepGoing);
    EXPECT_EQ (plain.jobs, 0) << "as many as the machine has cores";
    EXPECT_FALSE (plain.stateFile.has_value() || plain.format.has_value() || plain.bitsPerSample.has_value());
}

TEST (RenderOptions, ReportFormatByNameInAnyLetterCaseAndLoudnessAsAFlag)
{
    struct Case
    {
        juce::StringArray arguments;
        ReportFormat report;
        bool loudness;
    };

    // The first row gives neither option, so it pins the defaults: a text report without loudness.
    const Case cases[] {
        { {},                                    ReportFormat::text, false },
        { { "--report", "json" },                ReportFormat::json, false },
        { { "--report=JSON", "--loudness" },     ReportFormat::json, true },
        { { "--loudness", "--report", "Text" },  ReportFormat::text, true },
    };

    for (const auto& c : cases)
    {
        const auto options = parse (withFiles (c.arguments));
        EXPECT_EQ (options.report, c.report) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (options.loudness, c.loudness) << c.arguments.joinIntoString (" ");
    }
}

TEST (RenderOptions, EveryFormatByNameAndOnlyFlacRefuses32Bits)
{
    // Looping over allFormats puts a new format under test as soon as it is listed there; it must
    // then take 16, 24 and 32 bits or get an exception like the one for FLAC.
    for (const auto format : allFormats)
        for (const auto bits : { 16, 24, 32 })
        {
            const auto arguments = withFiles ({ "--format", formatName (format).toLowerCase(), "--bits", juce::String (bits) });

            if (format == FileFormat::flac && bits == 32)
            {
                EXPECT_TRUE (usageError (arguments).contains ("does not fit FLAC"));
                continue;
            }

            const auto options = parse (arguments);
            EXPECT_EQ (options.format, format) << arguments.joinIntoString (" ");
            EXPECT_EQ (options.bitsPerSample, bits) << arguments.joinIntoString (" ");
        }
}

TEST (RenderOptions, ValuesBetweenStepsReachTheProcessorOnTheStepAsInTheHost)
{
    for (const auto* p : P::floatParameters)
    {
        // Goes 0.4 of a step up from the default, or down when the default is the maximum, so that
        // the value stays in range. With a step of 0.1 and a default of 0 that is 0.04, which
        // rounds back to 0.
        const auto between = p->defaultValue + (p->defaultValue < p->maximum ? 0.4f : -0.4f) * p->step;
        // Six decimals keep the part between two steps in the text.
        const auto options = parse (withFiles ({ option (p->id), juce::String (between, 6) }));

        // The value is read from a processor made with the parsed options, not from Options, so
        // the rounding is checked at the far end, wherever it takes place.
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
        // A parameter may have no unit; then no space or unit is expected after its numbers.
        const auto unit = juce::String (p->label).trim();
        // The space after the ID keeps an option from matching the start of a longer one. If the
        // option is missing the result is empty, which the first check below reports.
        const auto afterOption = help.fromFirstOccurrenceOf (option (p->id) + " ", false, false);
        // An entry ends where a line begins with two spaces and a dash, so the texts below are
        // looked for in this option's entry and not in the next one's.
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

    // Each of these must begin its line after two spaces, the layout by which the entries above
    // are cut apart.
    for (const auto* other : { "--state FILE", "-o, --out DEST", "--format FORMAT", "--bits BITS", "--overwrite",
                               "--jobs N", "--keep-going", "-h, --help", "--version",
                               "--report FORMAT", "--loudness", "--oversample N" })
        EXPECT_TRUE (help.contains ("\n  " + juce::String (other))) << other;

    EXPECT_TRUE (help.contains ("--format FORMAT   wav, aiff, flac or caf;"));
    EXPECT_TRUE (help.contains ("Ogg Opus and MP3")) << "the help says which formats are read";
    EXPECT_TRUE (help.contains (" -- -take1.wav")) << "the help says how to name a file that starts with a dash";
    EXPECT_TRUE (help.contains ("0.1 dB")) << "the help says what counts as bent";

    // Keeps the help from wrapping in a terminal of 80 columns.
    for (const auto& line : juce::StringArray::fromLines (help))
        EXPECT_LE (line.length(), 80) << line;
}

TEST (RenderOptions, ArgumentsMustBeValidUtf8BeforeJuceReadsThem)
{
    // The second row has sequences of two, three and four bytes. The overlong form and the
    // surrogate have the right pattern of lead and continuation bytes and are still not valid, so
    // a check of the pattern alone is not enough.
    const std::pair<const char*, bool> cases[] {
        { "plain.wav", true },
        { "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x8e\xb8.wav", true },   // é, €, a guitar
        { "latin1-caf\xe9.wav", false },                          // é in an 8-bit encoding
        { "cut-\xf0\x9f\x8e", false },                            // a sequence cut short at the end
        { "\xc0\xae", false },                                    // an overlong '.'
        { "\xed\xa0\x80", false },                                // a surrogate
        { "\xf4\x90\x80\x80", false },                            // past U+10FFFF
        { "\xff", false },
    };

    for (const auto& [argument, valid] : cases)
    {
        // argv[0] is the program's name, which argumentsOf leaves out: three entries give two
        // arguments, and the one under test is argument 2 in the message, which counts from 1.
        const char* argv[] { "velmora-render", "-o", argument };

        try
        {
            const auto arguments = argumentsOf (3, argv);
            // Reached when nothing was thrown, so an invalid argument that got through fails here.
            EXPECT_TRUE (valid) << argument;
            ASSERT_EQ (arguments.size(), 2);
            EXPECT_EQ (arguments[1], juce::String::fromUTF8 (argument));
        }
        catch (const Failure& failure)
        {
            // The other way round: a valid argument that was refused fails here.
            EXPECT_FALSE (valid) << argument;
            EXPECT_EQ (failure.exitCode, exitUsage);
            EXPECT_EQ (juce::String (failure.what()), "argument 2 is not valid UTF-8 text (file names must be UTF-8)");
        }
    }
}
