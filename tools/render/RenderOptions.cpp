#include "RenderOptions.h"
#include "Oversampling.h"
#include "Parameters.h"

#include <CLI/CLI.hpp>

#include <cmath>

namespace velmora::render
{
namespace
{
namespace P = velmora::parameters;

/** What --help says about each continuous parameter beyond Parameters.h. */
struct FloatOption { const P::FloatParameter& parameter; const char* placeholder; const char* description; };

const std::array<FloatOption, P::floatParameters.size()> floatOptions { { { P::drive,   "DB",       "gain before the curve" },
                                                                          { P::ceiling, "DB",       "the clipping level" },
                                                                          { P::mix,     "FRACTION", "0 dry to 1 fully clipped" },
                                                                          { P::output,  "DB",       "gain after the blend" } } };

/** The names an option takes, each for a value, in the order --help lists them. */
template <typename Value>
using Choices = std::vector<std::pair<std::string, Value>>;

// Bits by name too, so that "030" or "0x18" is not read as 24. 32 is floating point.
const Choices<int> bitDepths { { "16", 16 }, { "24", 24 }, { "32", 32 } };
const Choices<ReportFormat> reportFormats { { "text", ReportFormat::text }, { "json", ReportFormat::json } };

template <typename Value>
juce::String listed (const Choices<Value>& choices)   // "wav, aiff, flac or caf"
{
    juce::String text;
    for (size_t i = 0; i < choices.size(); ++i)
        text << (i == 0 ? "" : i + 1 < choices.size() ? ", " : " or ") << choices[i].first;
    return text;
}

/** One of CLI11's checks, refusing in our words ("{}" the value, which a refusal
    leaves as typed); CLI11 puts them after the option's name and ": ". */
CLI::Validator refusing (const CLI::Validator& check, const juce::String& words)
{
    return { [=] (std::string& text)
    {
        return check (text).empty() ? std::string() : words.replace ("{}", juce::String (text)).toStdString();
    }, "" };
}

/** An option taking one of `choices` by name, in any letter case: IsMember refuses the
    numbers Transformer maps the names to ("--format 2"), which Transformer lets through. */
template <typename Value, typename Target>
void addChoice (CLI::App& app, const std::string& name, const char* placeholder, Target& target,
                const Choices<Value>& choices, const char* description)
{
    app.add_option (name, target, (listed (choices) + description).toStdString())->option_text (placeholder)
       ->transform (refusing (CLI::IsMember (choices, CLI::ignore_case) & CLI::Transformer (choices, CLI::ignore_case),
                              "takes " + listed (choices) + ", not \"{}\""));
}

/** CLI11's --help, with what 2.1.2 has no setting for: the usage first, naming the inputs
    (whose group, left out, comes last: make_groups ends in a blank line); "-o, --out" for
    "-o,--out"; and one blank line between groups, where CLI11 puts two. */
struct HelpFormatter : CLI::Formatter
{
    HelpFormatter() { column_width (20); }

    std::string make_help (const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        return "Usage: " + name + " INPUT... -o DEST [options]\n       " + name + " -o DEST [options] -- INPUT...\n\n"
             + make_description (app) + "\n" + make_groups (app, mode) + make_footer (app);
    }

    std::string make_group (std::string group, bool positional, std::vector<const CLI::Option*> options) const override
    {
        return Formatter::make_group (std::move (group), positional, std::move (options)).substr (1);
    }

    std::string make_option_name (const CLI::Option* option, bool) const override
    {
        return juce::String (option->get_name (false, true)).replace (",", ", ").toStdString();
    }
};

/** velmora-render's options, bound to `options`, in the order --help lists them. */
void addOptions (CLI::App& app, Options& options)
{
    // A path as given, against the working folder: quotes in a name are part of the name.
    const auto fileNamed = [] (const std::string& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)); };
    const auto streamOr = [fileNamed] (const juce::File& stream, const std::string& path) { return path == "-" ? stream : fileNamed (path); };

    app.allow_windows_style_options (false);   // on every system "/x" is a file
    app.option_defaults()->group ("Parameters, in real units; a value between steps is rounded to the step");

    for (const auto& o : floatOptions)
    {
        const auto& p = o.parameter;
        const auto withUnit = [&p] (double value) { return (formatValue (value) + " " + juce::String (p.label).trim()).trimEnd(); };
        const auto range = formatValue (p.minimum) + " to " + withUnit (p.maximum);
        const auto outOfRange = (" is out of range: " + juce::String (p.name) + " goes from " + range).toStdString();

        app.add_option_function<float> (std::string ("--") + p.id,
                                        [&options, &p] (float value) { options.parameterValues.emplace_back (p.id, value); },
                                        (p.name + juce::String (", ") + o.description + "\n" + range + " in steps of "
                                         + formatValue (p.step) + "; default " + withUnit (p.defaultValue)).toStdString())
           ->check (CLI::Validator ([&p, outOfRange] (std::string& text)
           {
               double value = 0.0;   // CLI11 takes "nan" and "inf" for numbers, and "1e400" for an infinite one
               if (! CLI::detail::lexical_cast (text, value) || ! std::isfinite (value))
                   return "takes a number, not \"" + text + "\"";
               return value < p.minimum || value > p.maximum ? text + outOfRange : std::string();
           }, ""))->option_text (o.placeholder);
    }

    Choices<int> curves;   // by name or, as CheckedTransformer also takes, by index
    for (size_t i = 0; i < P::mode.choices.size(); ++i)
        curves.emplace_back (juce::String (P::mode.choices[i]).toLowerCase().toStdString(), static_cast<int> (i));

    const auto indices = "(or 0 to " + juce::String (curves.size() - 1) + ")";
    app.add_option_function<int> (std::string ("--") + P::mode.id,
                                  [&options] (int curve) { options.parameterValues.emplace_back (P::mode.id, static_cast<float> (curve)); },
                                  (P::mode.name + juce::String (", the curve: ") + listed (curves) + "\n" + indices + "; default "
                                   + curves[static_cast<size_t> (P::mode.defaultIndex)].first).toStdString())
       ->transform (refusing (CLI::CheckedTransformer (curves, CLI::ignore_case), "takes " + listed (curves) + " " + indices + ", not \"{}\""))
       ->option_text ("CURVE");
    Choices<int> factors;
    for (auto factor : oversamplingFactors)
        factors.emplace_back (std::to_string (factor), factor);

    addChoice (app, "--oversample", "N", options.oversample, factors,
               ": run the processor at N times the file's\n"
               "rate, between linear-phase filters up and down, so that the\n"
               "harmonics the curve makes above half the rate are filtered\n"
               "out, not folded back into the audible band; the ceiling then\n"
               "holds before the filter down, not after it (see the output\n"
               "peak); default 1, the plug-in's own sound");
    app.add_option_function<std::string> ("--state", [&, fileNamed] (const std::string& path) { options.stateFile = fileNamed (path); },
                                          "Start from a state saved by the plug-in (as the standalone\n"
                                          "app's \"Save current state...\" writes it); the parameter\n"
                                          "options above override its values")->option_text ("FILE");

    app.option_defaults()->group ("Output");
    app.add_option_function<std::string> ("-o,--out", [&, streamOr] (const std::string& path)
    {
        const juce::String text (path);
        options.destination = streamOr (standardOutput(), path);
        options.destinationNamedAsFolder = text.endsWithChar ('/') || text.endsWithChar (juce::File::getSeparatorChar());
    }, "The output file (one input) or folder; - for stdout (one\n"
       "input, with --format)")->option_text ("DEST");

    Choices<FileFormat> formats;
    for (auto format : allFormats)
        formats.emplace_back (formatName (format).toLowerCase().toStdString(), format);

    addChoice (app, "--format", "FORMAT", options.format, formats, "; default: the format DEST's extension\n"
                                                                   "names (one input), else the input's own, or WAV for inputs\n"
                                                                   "of a format that is not written");
    addChoice (app, "--bits", "BITS", options.bitsPerSample, bitDepths, " (32-bit float; FLAC holds up to 24); default:\n"
                                                                        "the input's, or the next size up the format holds; 24 for\n"
                                                                        "lossy inputs");
    app.add_flag ("--overwrite", options.overwrite, "Replace existing output files");

    app.option_defaults()->group ("Report");
    addChoice (app, "--report", "FORMAT", options.report, reportFormats, ", the form of the line each file gets on\n"
                                                                         "stdout (below); default text");
    app.add_flag ("--loudness", options.loudness, "Also measure loudness (LUFS) and true peak (dBTP),\nbefore and after");

    app.option_defaults()->group ("Running");
    app.add_option ("--jobs", options.jobs, "Files rendered at once; default: the number of cores\n(1 to 256)")->option_text ("N")
       ->check (refusing (CLI::TypeValidator<int>(), "takes a whole number, not \"{}\""))
       ->check (refusing (CLI::Range (1, 256), "{} is out of range: 1 to 256 files at once"));
    app.add_flag ("--keep-going", options.keepGoing, "Render the other inputs when one cannot be read or\n"
                                                     "written, then exit 1; without it, a bad input stops the run\n"
                                                     "before anything is rendered");

    // Help and the version are taken the moment they are read, before anything else is
    // checked; as a value (--state -h) they are only that.
    app.set_help_flag();
    app.add_flag_callback ("-h,--help", [] { throw CLI::CallForHelp(); }, "This text")->trigger_on_parse();
    app.set_version_flag ("--version", std::string(), "The version")->trigger_on_parse();

    for (auto* option : app.get_options())   // each at most once: CLI11's flags would take the last of several
        option->multi_option_policy (CLI::MultiOptionPolicy::Throw);

    app.add_option_function<std::vector<std::string>> ("INPUT", [&, streamOr] (const std::vector<std::string>& paths)
    {
        for (const auto& path : paths)
        {
            if (path.empty())
                fail ("an input's name is empty (see --help)", exitUsage);

            const auto input = streamOr (standardInput(), path);

            if (input == standardInput() && options.inputs.contains (input))
                fail ("- (stdin) is given twice: it can be read only once", exitUsage);

            options.inputs.add (input);
        }
    })->group ("");
}

/*  CLI11 reads a few forms its own way, where a user means something else: to it "-1",
    "-" and "---x" are inputs, "--out=" takes the next argument, "-o=x" and "-ox" give -o
    "=x" and "x", and a flag takes "=no". The walk reads as CLI11 does: an option's value
    is the next argument, and after "--" every argument is an input.
*/
void refuseMisreadForms (const CLI::App& app, const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size() && arguments[i] != "--"; ++i)
    {
        const auto& argument = arguments[i];

        if (! argument.startsWithChar ('-') || argument == "-")
            continue;

        const auto isLong = argument.startsWith ("--");
        const auto name = isLong ? argument.upToFirstOccurrenceOf ("=", false, false) : argument.substring (0, 2);
        const auto* option = app.get_option_no_throw (name.toStdString());
        const auto attached = name != argument;

        if (option == nullptr)
            fail ("unknown option " + argument + " (see --help)", exitUsage);

        const auto takesValue = option->get_expected_min() != 0;

        if (attached && ! takesValue)
            fail (name + " takes no value, not \"" + argument + "\"", exitUsage);

        if (attached && ! isLong)
            fail (name + " takes its value as the next argument (" + name + " VALUE or " + option->get_name()
                  + "=VALUE), not \"" + argument + "\"", exitUsage);

        if (takesValue && (attached ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i]).isEmpty())
            fail (name + " needs a value (see --help)", exitUsage);
    }
}
} // namespace

//==============================================================================
juce::StringArray argumentsOf (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
    {
        // Well-formed UTF-8 (table 3-7 of the Unicode standard): the lead byte sets the length and the range of the
        // next byte, which rules out overlong forms, surrogates and code points past U+10FFFF. A sequence cut short
        // meets the terminating zero, which no range holds.
        for (auto* byte = reinterpret_cast<const unsigned char*> (argv[i]); *byte != 0;)
        {
            const auto lead = *byte++;
            auto following = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;
            auto lowest = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
            auto highest = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;

            for (; following > 0 && *byte >= lowest && *byte <= highest; --following, lowest = 0x80, highest = 0xbf)
                ++byte;

            if (following != 0)
                fail ("argument " + juce::String (i) + " is not valid UTF-8 text (file names must be UTF-8)", exitUsage);
        }

        arguments.add (juce::String::fromUTF8 (argv[i]));
    }

    return arguments;
}

juce::String formatValue (double value)
{
    const auto text = juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");   // always a point to stop at
    return text == "-0" ? juce::String ("0") : text;
}

void requireBitDepth (FileFormat format, int bitsPerSample, const juce::String& whose)
{
    juce::StringArray offered;

    for (const auto& [name, bits] : bitDepths)
        if (bitDepthsOf (format).contains (bits))
            offered.add (name);

    if (! bitDepthsOf (format).contains (bitsPerSample))
        fail ("--bits " + juce::String (bitsPerSample) + " does not fit " + formatName (format)
              + (whose.isEmpty() ? juce::String() : " (the output format of " + whose + ")")
              + ", which is written with " + offered.joinIntoString (" or ") + " bits", exitUsage);
}

Options parseOptions (const juce::StringArray& arguments)
{
    Options options;
    CLI::App app;
    addOptions (app, options);

    std::vector<std::string> reversed;   // CLI11 reads its list from the end
    for (const auto& argument : arguments)
        reversed.insert (reversed.begin(), argument.toStdString());

    try
    {
        app.parse (std::move (reversed));
    }
    catch (const CLI::Success& asked)   // --help or --version, which stand alone
    {
        Options only;
        only.action = dynamic_cast<const CLI::CallForHelp*> (&asked) != nullptr ? Options::Action::help : Options::Action::version;
        return only;
    }
    catch (const CLI::ParseError& error)
    {
        refuseMisreadForms (app, arguments);

        // A check's words are ours, after the option's name; Throw's speak of values received.
        const auto text = juce::String::fromUTF8 (error.what());
        const auto twice = app.get_options ([] (const CLI::Option* o) { return o->nonpositional() && o->count() > 1; });
        fail (dynamic_cast<const CLI::ValidationError*> (&error) != nullptr ? text.replaceFirstOccurrenceOf (": ", " ")
              : ! twice.empty() ? juce::String (twice.front()->get_name() + " is given twice")
              : "cannot read the command line: " + text, exitUsage);
    }

    refuseMisreadForms (app, arguments);

    if (options.format && options.bitsPerSample)
        requireBitDepth (*options.format, *options.bitsPerSample);

    if (options.inputs.isEmpty())
        fail ("no input files (see --help)", exitUsage);

    if (options.destination == juce::File())
        fail ("no destination: give -o FILE, or -o FOLDER for several inputs", exitUsage);

    if (options.destination == standardOutput() && options.inputs.size() > 1)
        fail ("-o - (stdout) takes one input, not " + juce::String (options.inputs.size()), exitUsage);

    if (options.destination == standardOutput() && ! options.format.has_value())
        fail ("-o - (stdout) needs --format: no file name gives one", exitUsage);

    return options;
}

juce::String helpText (const juce::String& programName)
{
    Options unused;
    CLI::App app ("Renders audio files through Velmora, sample for sample as the plug-in plays\n"
                  "them. Reads WAV (also RF64 and W64), AIFF/AIFC, FLAC, CAF, Ogg Vorbis,\n"
                  "Ogg Opus and MP3 files, mono or stereo. One input is written to the file\n"
                  "DEST, or into DEST if that is a folder; several inputs go into the folder\n"
                  "DEST, which is created if missing, each under its own name. The output\n"
                  "keeps the input's format, sample rate and bit depth unless told otherwise.\n"
                  "An input of - is stdin: a pipe of WAV, W64, AIFF or Ogg (FLAC, CAF, RF64\n"
                  "and MP3 only redirected from a file, < FILE).", programName.toStdString());
    addOptions (app, unused);
    app.formatter (std::make_shared<HelpFormatter>());
    app.footer ("An option's value is the next argument or follows \"=\": --ceiling -3 and\n"
                "--ceiling=-3 are the same. After -- every argument is an input, a file name\n"
                "that starts with a dash too: " + app.get_name() + " -o out.wav -- -take1.wav\n\n"
                "For each finished file one line goes to stdout (to stderr with -o -): the\n"
                "input and output peaks (dBFS), the share of samples the curve bent, the\n"
                "samples limited to full scale and the time taken, with the loudness figures\n"
                "if measured; with --report json, as one line of JSON. A sample counts as bent\n"
                "when the curve's gain for it was more than 0.1 dB below the curve's gain for\n"
                "quiet signals, before the mix blends in the dry signal; the share is over all\n"
                "channels. Integer output is limited to full scale before conversion; float\n"
                "output is written as it is.\n\n"
                "Exit status: 0 when every file was rendered, 1 when a file could not be read\n"
                "or written (files already finished stay; nothing is left half-written), 2 for\n"
                "a command line that makes no sense, 130 when interrupted (Ctrl-C).");
    return app.help();
}

} // namespace velmora::render
