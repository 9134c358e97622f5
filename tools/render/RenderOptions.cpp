#include "RenderOptions.h"
#include "Parameters.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <string_view>

namespace velmora::render
{
namespace
{
namespace P = velmora::parameters;

constexpr int maximumJobs = 256;

/** What --help says about each continuous parameter beyond Parameters.h. */
struct FloatOption { const P::FloatParameter& parameter; const char* placeholder; const char* description; };

const std::array<FloatOption, 4> floatOptions { { { P::drive,   "DB",       "gain before the curve" },
                                                  { P::ceiling, "DB",       "the clipping level" },
                                                  { P::mix,     "FRACTION", "0 dry to 1 fully clipped" },
                                                  { P::output,  "DB",       "gain after the blend" } } };

static_assert (floatOptions.size() == P::floatParameters.size(), "every parameter has an option");

/** The names an option takes, each for a value, in the order --help lists them. */
template <typename Value>
using Choices = std::vector<std::pair<std::string, Value>>;

// Bits by name too, so that "030" or "0x18" is not read as 24. 32 is floating point.
const Choices<int> bitDepths { { "16", 16 }, { "24", 24 }, { "32", 32 } };
const Choices<ReportFormat> reportFormats { { "text", ReportFormat::text }, { "json", ReportFormat::json } };

/** "wav, aiff, flac or caf" */
template <typename Value>
juce::String listed (const Choices<Value>& choices)
{
    juce::StringArray names;
    for (const auto& choice : choices)
        names.add (choice.first);
    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

/** "6 dB", or "1" for a parameter without a unit. */
juce::String withUnit (double value, const P::FloatParameter& p)
{
    return (formatValue (value) + " " + juce::String (p.label).trim()).trimEnd();
}

/** A path as given, against the working folder when relative. Nothing is
    stripped from it: quotes in a name are part of the name. */
juce::File fileNamed (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

/** One of CLI11's checks, refusing in our words, which CLI11 puts after the
    option's name: "takes a number, not \"{}\"", "{}" standing for the value. */
CLI::Validator refusing (CLI::Validator check, const juce::String& message)
{
    return { [check, message] (std::string& value)
             {
                 const juce::String typed (value);   // before a transform rewrites it
                 return check (value).empty() ? std::string() : message.replace ("{}", typed).toStdString();
             }, "" };
}

/** CLI11 takes "nan" and "inf" for numbers, and "1e400" for an infinite one. */
const CLI::Validator finiteNumber ([] (std::string& text)
{
    double value = 0.0;
    return CLI::detail::lexical_cast (text, value) && std::isfinite (value) ? "" : "not a finite number";
}, "");

/** An option that takes one of a few names, in any letter case. CLI11 runs
    the last transform added first: IsMember refuses the numbers Transformer
    maps the names to ("--format 2"), which Transformer would let through. */
template <typename Value, typename Target>
void addChoice (CLI::App& app, const std::string& name, const std::string& placeholder, Target& target,
                const Choices<Value>& choices, const juce::String& description)
{
    app.add_option (name, target, description.toStdString())
       ->transform (CLI::Transformer (choices, CLI::ignore_case))
       ->transform (refusing (CLI::IsMember (choices, CLI::ignore_case), "takes " + listed (choices) + ", not \"{}\""))
       ->option_text (placeholder);
}

/** CLI11's --help, with what 2.1.2 has no setting for: the usage first, in
    the two forms a run takes; "-o, --out" for "-o,--out"; and one blank line
    between groups, where CLI11 puts two. */
struct HelpFormatter : CLI::Formatter
{
    HelpFormatter() { column_width (20); }

    // The inputs are in the usage rather than listed; make_groups ends in a
    // blank line, as their group, which it leaves out, comes last.
    std::string make_help (const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        return make_usage (app, name) + "\n" + make_description (app) + "\n" + make_groups (app, mode) + make_footer (app);
    }

    std::string make_usage (const CLI::App*, std::string name) const override
    {
        return "Usage: " + name + " INPUT... -o DEST [options]\n       " + name + " -o DEST [options] -- INPUT...\n";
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

/** velmora-render's options, bound to `options`, in the order --help lists
    them, in the sections their groups name. */
void addOptions (CLI::App& app, Options& options)
{
    app.allow_windows_style_options (false);   // on every system "/x" is a file
    app.option_defaults()->group ("Parameters, in real units; a value between steps is rounded to the step");

    for (const auto& o : floatOptions)
    {
        const auto& p = o.parameter;
        const auto range = formatValue (p.minimum) + " to " + withUnit (p.maximum, p);
        const auto description = p.name + juce::String (", ") + o.description + "\n" + range + " in steps of "
                               + formatValue (p.step) + "; default " + withUnit (p.defaultValue, p);

        app.add_option_function<float> (std::string ("--") + p.id,
                                        [&options, &p] (float value) { options.parameterValues.emplace_back (p.id, value); },
                                        description.toStdString())
           ->check (refusing (finiteNumber, "takes a number, not \"{}\""))
           ->check (refusing (CLI::Range (static_cast<double> (p.minimum), static_cast<double> (p.maximum)),
                              "{} is out of range: " + juce::String (p.name) + " goes from " + range))
           ->option_text (o.placeholder);
    }

    Choices<int> curves;   // by name or, as CheckedTransformer also takes, by index
    for (size_t i = 0; i < P::mode.choices.size(); ++i)
        curves.emplace_back (juce::String (P::mode.choices[i]).toLowerCase().toStdString(), static_cast<int> (i));

    const auto indices = "(or 0 to " + juce::String (curves.size() - 1) + ")";

    app.add_option_function<int> (std::string ("--") + P::mode.id,
                                  [&options] (int curve) { options.parameterValues.emplace_back (P::mode.id, static_cast<float> (curve)); },
                                  (P::mode.name + juce::String (", the curve: ") + listed (curves) + "\n" + indices + "; default "
                                   + curves[static_cast<size_t> (P::mode.defaultIndex)].first).toStdString())
       ->transform (refusing (CLI::CheckedTransformer (curves, CLI::ignore_case),
                              "takes " + listed (curves) + " " + indices + ", not \"{}\""))
       ->option_text ("CURVE");

    app.add_option_function<std::string> ("--state",
                                          [&options] (const std::string& path) { options.stateFile = fileNamed (path); },
                                          "Start from a state saved by the plug-in (as the standalone\n"
                                          "app's \"Save current state...\" writes it); the parameter\n"
                                          "options above override its values")
       ->option_text ("FILE");

    app.option_defaults()->group ("Output");

    app.add_option_function<std::string> ("-o,--out", [&options] (const std::string& path)
    {
        const auto text = juce::String (path);
        options.destination = fileNamed (path);
        options.destinationNamedAsFolder = text.endsWithChar ('/') || text.endsWithChar (juce::File::getSeparatorChar());
    }, "The output file (one input) or folder")->option_text ("DEST");

    Choices<FileFormat> formats;
    for (auto format : allFormats)
        formats.emplace_back (formatName (format).toLowerCase().toStdString(), format);

    addChoice (app, "--format", "FORMAT", options.format, formats,
               listed (formats) + "; default: the format DEST's extension\n"
                                  "names (one input), else the input's own, or WAV for inputs\n"
                                  "of a format that is not written");
    addChoice (app, "--bits", "BITS", options.bitsPerSample, bitDepths,
               listed (bitDepths) + " (32-bit float; FLAC holds up to 24); default:\n"
                                    "the input's, or the next size up the format holds; 24 for\n"
                                    "lossy inputs");
    app.add_flag ("--overwrite", options.overwrite, "Replace existing output files");

    app.option_defaults()->group ("Report");

    addChoice (app, "--report", "FORMAT", options.report, reportFormats,
               listed (reportFormats) + ", the form of the line each file gets on\n"
                                        "stdout (below); default " + reportFormats.front().first);
    app.add_flag ("--loudness", options.loudness, "Also measure loudness (LUFS) and true peak (dBTP),\nbefore and after");

    app.option_defaults()->group ("Running");

    app.add_option ("--jobs", options.jobs, "Files rendered at once; default: the number of cores\n(1 to "
                                                + std::to_string (maximumJobs) + ")")
       ->check (refusing (CLI::TypeValidator<int>(), "takes a whole number, not \"{}\""))
       ->check (refusing (CLI::Range (1, maximumJobs), "{} is out of range: 1 to " + juce::String (maximumJobs) + " files at once"))
       ->option_text ("N");
    app.add_flag ("--keep-going", options.keepGoing, "Render the other inputs when one cannot be read or\n"
                                                     "written, then exit 1; without it, a bad input stops the run\n"
                                                     "before anything is rendered");

    // Help and the version are taken the moment they are read, before any
    // check of the rest of the line; as a value (--state -h) they are only that.
    app.set_help_flag();
    app.add_flag_callback ("-h,--help", [] { throw CLI::CallForHelp(); }, "This text")->trigger_on_parse();
    app.set_version_flag ("--version", std::string(), "The version")->trigger_on_parse();

    // Each option at most once: CLI11's flags would take the last of several.
    for (auto* option : app.get_options())
        option->multi_option_policy (CLI::MultiOptionPolicy::Throw);

    // The inputs are named by the usage rather than in a section of --help.
    app.add_option_function<std::vector<std::string>> ("INPUT", [&options] (const std::vector<std::string>& paths)
    {
        for (const auto& path : paths)
        {
            if (path.empty())
                fail ("an input's name is empty (see --help)", exitUsage);

            options.inputs.add (fileNamed (path));
        }
    })->group ("");
}

/*  CLI11 reads a few forms its own way, where a user means something else:
    to it "-1", "-" and "---x" are inputs, "--out=" takes the next argument,
    "-o=x.wav" and "-ox.wav" give -o "=x.wav" and "x.wav", and a flag takes
    "=true" or "=no". They are refused on a walk through the arguments as
    CLI11 reads them: an option's value is the next argument whatever it looks
    like, and after "--" every argument is an input.
*/
void refuseMisreadForms (const CLI::App& app, const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size() && arguments[i] != "--"; ++i)
    {
        const auto& argument = arguments[i];

        if (! argument.startsWithChar ('-'))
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

/** What CLI11 refuses past the forms above, in its own words but for two. */
juce::String messageFor (const CLI::App& app, const CLI::ParseError& error)
{
    const auto text = juce::String::fromUTF8 (error.what());

    // A check's message is ours, worded to follow the option's name, which
    // CLI11 2.1.2 puts before it with ": ".
    if (dynamic_cast<const CLI::ValidationError*> (&error) != nullptr)
        return text.replaceFirstOccurrenceOf (": ", " ");

    // MultiOptionPolicy::Throw's refusal, which speaks of values received.
    for (const auto* option : app.get_options ([] (const CLI::Option* o) { return o->nonpositional() && o->count() > 1; }))
        return option->get_name() + " is given twice";

    return "cannot read the command line: " + text;
}

/** Well-formed UTF-8 as the Unicode standard tables it: every sequence
    complete, and no overlong forms, surrogates or code points past U+10FFFF,
    which the ranges of the second byte rule out. */
bool isValidUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = [&] (size_t k) { return i + k < text.size() ? static_cast<unsigned char> (text[i + k]) : 0u; };
        const auto lead = byte (0);
        const size_t length = lead < 0x80 ? 1 : lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
        const auto lowest = lead == 0xe0 ? 0xa0u : lead == 0xf0 ? 0x90u : 0x80u;
        const auto highest = lead == 0xed ? 0x9fu : lead == 0xf4 ? 0x8fu : 0xbfu;

        if (length == 0 || (length > 1 && (byte (1) < lowest || byte (1) > highest)))
            return false;

        for (size_t k = 2; k < length; ++k)
            if ((byte (k) & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}
} // namespace

//==============================================================================
juce::StringArray argumentsOf (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument (argv[i]);

        if (! isValidUtf8 (argument))
            fail ("argument " + juce::String (i) + " is not valid UTF-8 text (file names must be UTF-8)", exitUsage);

        arguments.add (juce::String::fromUTF8 (argument.data(), static_cast<int> (argument.size())));
    }

    return arguments;
}

juce::String formatValue (double value)
{
    auto text = juce::String (value, 6);

    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text == "-0" ? juce::String ("0") : text;
}

Options parseOptions (const juce::StringArray& arguments)
{
    Options options;
    CLI::App app;
    addOptions (app, options);

    std::vector<std::string> reversed;   // CLI11 reads its list from the end

    for (auto i = arguments.size(); --i >= 0;)
        reversed.push_back (arguments[i].toStdString());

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
        fail (messageFor (app, error), exitUsage);
    }

    refuseMisreadForms (app, arguments);

    if (options.format && options.bitsPerSample && ! bitDepthsOf (*options.format).contains (*options.bitsPerSample))
    {
        juce::StringArray fitting;
        for (const auto& [name, bits] : bitDepths)
            if (bitDepthsOf (*options.format).contains (bits))
                fitting.add (name);
        fail ("--bits " + juce::String (*options.bitsPerSample) + " does not fit " + formatName (*options.format)
              + ", which is written with " + fitting.joinIntoString (" or ") + " bits", exitUsage);
    }

    if (options.inputs.isEmpty())
        fail ("no input files (see --help)", exitUsage);

    if (options.destination == juce::File())
        fail ("no destination: give -o FILE, or -o FOLDER for several inputs", exitUsage);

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
                  "keeps the input's format, sample rate and bit depth unless told otherwise.",
                  programName.toStdString());
    addOptions (app, unused);
    app.formatter (std::make_shared<HelpFormatter>());
    app.footer ("An option's value is the next argument or follows \"=\": --ceiling -3 and\n"
                "--ceiling=-3 are the same. After -- every argument is an input, a file name\n"
                "that starts with a dash too: " + app.get_name() + " -o out.wav -- -take1.wav\n"
                "\n"
                "For each finished file one line goes to stdout: the input and output peaks\n"
                "(dBFS), the share of samples the curve bent, the samples limited to full scale\n"
                "and the time taken, with the loudness figures if measured; with --report json,\n"
                "as one line of JSON. A sample counts as bent when the curve's gain for it was\n"
                "more than 0.1 dB below the curve's gain for quiet signals, before the mix\n"
                "blends in the dry signal; the share is over all channels. Integer output is\n"
                "limited to full scale before conversion; float output is written as it is.\n"
                "\n"
                "Exit status: 0 when every file was rendered, 1 when a file could not be read\n"
                "or written (files already finished stay; nothing is left half-written), 2 for\n"
                "a command line that makes no sense, 130 when interrupted (Ctrl-C).");
    return app.help();
}

} // namespace velmora::render
