#include "RenderOptions.h"
#include "Parameters.h"
#include "dsp/ExactlyEqual.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::render
{
namespace
{
namespace P = velmora::parameters;

/** What --help says about each continuous parameter beyond Parameters.h. */
struct FloatOption
{
    const P::FloatParameter& parameter;
    const char* placeholder;
    const char* description;
};

const std::array<FloatOption, 4> floatOptions { {
    { P::drive,   "DB",       "gain before the curve" },
    { P::ceiling, "DB",       "the clipping level" },
    { P::mix,     "FRACTION", "0 dry to 1 fully clipped" },
    { P::output,  "DB",       "gain after the blend" },
} };

static_assert (floatOptions.size() == P::floatParameters.size(), "every parameter has an option");

juce::String optionFor (const char* parameterID)
{
    return juce::String ("--") + parameterID;
}

juce::String unitOf (const P::FloatParameter& p)
{
    return juce::String (p.label).trim();
}

juce::String rangeText (const P::FloatParameter& p)
{
    const auto unit = unitOf (p);
    const auto suffix = unit.isEmpty() ? juce::String() : " " + unit;
    return formatValue (p.minimum) + " to " + formatValue (p.maximum) + suffix;
}

juce::String curveNames (const juce::String& separator, const juce::String& last)
{
    juce::StringArray names;

    for (const auto* name : P::mode.choices)
        names.add (juce::String (name).toLowerCase());

    const auto allButLast = names.joinIntoString (separator, 0, names.size() - 1);
    return allButLast + last + names[names.size() - 1];
}

/** The whole text is a finite number, in the C locale whatever the user's is. */
std::optional<double> parseNumber (const juce::String& text)
{
    auto s = text.trim().toStdString();

    if (! s.empty() && s.front() == '+')
        s.erase (0, 1);

    double value = 0.0;
    const auto* end = s.data() + s.size();
    const auto [last, error] = std::from_chars (s.data(), end, value);

    if (s.empty() || error != std::errc() || last != end || ! std::isfinite (value))
        return {};

    return value;
}

juce::String fromUtf8 (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

/** Every option there is, by the names CLI11 knows it by. */
struct OptionName
{
    std::string names;     // "-o,--out"
    std::string longName;  // "--out": what the code below asks for
    bool takesValue;
};

std::vector<OptionName> allOptions()
{
    std::vector<OptionName> options;
    const auto add = [&options] (const std::string& names, bool takesValue)
    {
        options.push_back ({ names, names.substr (names.find ("--")), takesValue });
    };

    for (const auto& o : floatOptions)
        add (optionFor (o.parameter.id).toStdString(), true);

    add (optionFor (P::mode.id).toStdString(), true);

    for (const auto* name : { "--state", "--format", "--bits", "-o,--out", "--jobs" })
        add (name, true);

    for (const auto* name : { "--overwrite", "--keep-going", "-h,--help", "--version" })
        add (name, false);

    return options;
}

/** One option as the command line gave it. */
struct Given
{
    juce::String option;    // its long name: "--out"
    bool takesValue = false;
    juce::String written;   // the argument that named it: "-o", "--out", "--out=x.wav"
    juce::String value;     // empty for a flag
    bool attached = false;  // the value (or, for a flag, any text) came in that same argument
};

/** The option an argument names, as the user typed it, for the messages:
    "-o" for "-ox.wav", "--out" for "--out=x.wav". */
juce::String typedName (const juce::String& argument)
{
    return argument.startsWith ("--") ? argument.upToFirstOccurrenceOf ("=", false, false)
                                      : argument.substring (0, 2);
}

/*  The command line split by CLI11 into the options, their values, and the
    rest (inputs, unknown options, "--"), in the order given.

    CLI11 is set up to read it literally: an option that takes a value takes
    the next argument whatever that looks like, so "--ceiling -1" and
    "--state -h" are values, never options; the help flag and every message
    are ours; what CLI11 does not know is left in order for parseOptions.

    A few forms CLI11 reads in its own way, where a user means something
    else: "--out=" with nothing after the sign takes the next argument as
    the file, "-o=x.wav" names the file "=x.wav", and "--overwrite=no" is
    taken as a flag's value. So each option notes, the moment CLI11 has read
    it, which argument named it and whether its value came in that argument
    or the next one, and check() refuses what was not meant.
*/
class CommandLine
{
public:
    explicit CommandLine (const juce::StringArray& arguments)
    {
        for (const auto& argument : arguments)
            typed.push_back (argument.toStdString());

        // CLI11 reads a reversed list from its end; how much of it is left
        // tells which arguments the option it has just read took.
        std::vector<std::string> unread (typed.rbegin(), typed.rend());

        CLI::App app;
        app.set_help_flag();
        app.allow_extras();
        app.allow_windows_style_options (false);

        const auto options = allOptions();

        for (const auto& o : options)
        {
            app.add_option (o.names, [this, &o, &unread] (const CLI::results_t& results)
                            {
                                noteGiven (o, results, typed.size() - unread.size());
                                return true;
                            })
               ->expected (o.takesValue ? 1 : 0)
               ->allow_extra_args (false)
               ->multi_option_policy (CLI::MultiOptionPolicy::TakeAll)
               ->trigger_on_parse();
        }

        try
        {
            app.parse (unread);
        }
        catch (const CLI::ArgumentMismatch&)
        {
            // What CLI11 throws when the last argument is an option whose
            // value never comes.
            lacksValue = fromUtf8 (typed.back());
        }
        catch (const CLI::Error& e)
        {
            unreadable = juce::String (e.what());
        }

        for (const auto& argument : app.remaining())
            rest.add (fromUtf8 (argument));
    }

    bool has (const juce::String& option) const
    {
        return std::any_of (given.begin(), given.end(), [&] (const Given& g) { return g.option == option; });
    }

    std::optional<juce::String> valueOf (const juce::String& option) const
    {
        for (const auto& g : given)
            if (g.option == option)
                return g.value;

        return {};
    }

    /** Refuses options not written in the forms the help gives, or given
        more than once. */
    void check() const
    {
        juce::StringArray seen;

        for (const auto& g : given)
        {
            const auto name = typedName (g.written);

            if (g.takesValue)
            {
                // "-ox.wav" and "-o=x.wav": CLI11 would take "x.wav" and "=x.wav".
                if (g.attached && ! g.written.startsWith ("--"))
                    fail (name + " takes its value as the next argument (" + name + " VALUE or " + g.option
                          + "=VALUE), not \"" + g.written + "\"", exitUsage);

                // "--out=" took the next argument, or the value is an empty argument.
                if (g.value.isEmpty() || (! g.attached && g.written.endsWithChar ('=')))
                    fail (name + " needs a value (see --help)", exitUsage);
            }
            else if (g.attached)
            {
                fail (name + " takes no value, not \"" + g.written + "\"", exitUsage);
            }

            if (seen.contains (g.option))
                fail (name + " is given twice", exitUsage);

            seen.add (g.option);
        }

        if (lacksValue.isNotEmpty())
            fail (typedName (lacksValue) + " needs a value (see --help)", exitUsage);

        if (unreadable.isNotEmpty())
            fail ("cannot read the command line: " + unreadable, exitUsage);
    }

    /** What no option took, with the "--" that ends the options if given. */
    juce::StringArray rest;

private:
    void noteGiven (const OptionName& o, const CLI::results_t& results, size_t numRead)
    {
        // The arguments read so far end with this option's: the value for
        // "--out x.wav", the option itself for "--out=x.wav" or a flag.
        // (CLI11 puts the rest of a short-flag cluster such as "-hx" back
        // into the list, which shifts this count; that cluster is the help,
        // and with the help nothing else is checked.)
        const auto& last = typed[numRead - 1];
        Given g { o.longName, o.takesValue, fromUtf8 (last), {}, false };

        if (o.takesValue)
        {
            const auto value = results.empty() ? std::string() : results.back();
            g.value = fromUtf8 (value);
            g.attached = numRead < 2 || last != value;

            if (! g.attached)
                g.written = fromUtf8 (typed[numRead - 2]);
        }
        else
        {
            g.attached = g.written.startsWith ("--") ? g.written.containsChar ('=') : g.written.length() > 2;
        }

        given.push_back (g);
    }

    std::vector<std::string> typed;
    std::vector<Given> given;          // in the order given
    juce::String lacksValue;           // the last argument, an option without its value
    juce::String unreadable;           // anything else CLI11 could not make sense of
};

float parseFloatParameter (const P::FloatParameter& p, const juce::String& text)
{
    const auto option = optionFor (p.id);
    const auto value = parseNumber (text);

    if (! value.has_value())
        fail (option + " takes a number, not \"" + text + "\"", exitUsage);

    if (*value < p.minimum || *value > p.maximum)
        fail (option + " " + text + " is out of range: " + p.name + " goes from " + rangeText (p), exitUsage);

    return static_cast<float> (*value);
}

int parseMode (const juce::String& text)
{
    for (size_t i = 0; i < P::mode.choices.size(); ++i)
        if (text.equalsIgnoreCase (P::mode.choices[i]))
            return static_cast<int> (i);

    const auto index = parseNumber (text);

    if (index.has_value() && *index >= 0.0 && *index < numCurves && velmora::exactlyEqual (std::floor (*index), *index))
        return static_cast<int> (*index);

    fail (optionFor (P::mode.id) + " takes " + curveNames (", ", " or ") + " (or 0 to "
          + juce::String (numCurves - 1) + "), not \"" + text + "\"", exitUsage);
}

constexpr int maximumJobs = 256;

int parseJobs (const juce::String& text)
{
    const auto jobs = parseNumber (text);

    if (! jobs.has_value() || ! velmora::exactlyEqual (std::floor (*jobs), *jobs))
        fail ("--jobs takes a whole number, not \"" + text + "\"", exitUsage);

    if (*jobs < 1.0 || *jobs > maximumJobs)
        fail ("--jobs " + text + " is out of range: 1 to " + juce::String (maximumJobs) + " files at once", exitUsage);

    return static_cast<int> (*jobs);
}

/** "wav, aiff, flac or caf": what --format takes. */
juce::String formatNames()
{
    juce::StringArray names;

    for (auto format : allFormats)
        names.add (formatName (format).toLowerCase());

    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

/** A path as given, against the working folder when relative. Nothing is
    stripped from it: quotes in a name are part of the name. */
juce::File fileNamed (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void checkBitsFitTheFormat (int bits, FileFormat format)
{
    if (bitDepthsOf (format).contains (bits))
        return;

    juce::StringArray depths;

    for (auto b : bitDepthsOf (format))
        if (b >= 16)
            depths.add (juce::String (b));

    fail ("--bits " + juce::String (bits) + " does not fit " + formatName (format) + ", which is written with "
          + depths.joinIntoString (" or ") + " bits", exitUsage);
}

/** Strict UTF-8: every sequence complete, shortest form, no surrogates,
    nothing past U+10FFFF. */
bool isValidUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char> (text[i]);
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;

        if (length == 0 || i + static_cast<size_t> (length) > text.size())
            return false;

        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7fu >> length);

        for (int k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + static_cast<size_t> (k)]);

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        constexpr std::uint32_t smallestOfLength[] { 0, 0, 0x80, 0x800, 0x10000 };

        if (codePoint < smallestOfLength[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += static_cast<size_t> (length);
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
    const CommandLine line (arguments);
    Options options;

    // Asked for the help or the version, the user gets it, whatever else the
    // command line holds.
    if (line.has ("--help") || line.has ("--version"))
    {
        options.action = line.has ("--help") ? Options::Action::help : Options::Action::version;
        return options;
    }

    line.check();

    for (const auto& o : floatOptions)
        if (const auto text = line.valueOf (optionFor (o.parameter.id)))
            options.parameterValues.emplace_back (o.parameter.id, parseFloatParameter (o.parameter, *text));

    if (const auto text = line.valueOf (optionFor (P::mode.id)))
        options.parameterValues.emplace_back (P::mode.id, static_cast<float> (parseMode (*text)));

    if (const auto text = line.valueOf ("--state"))
        options.stateFile = fileNamed (*text);

    if (const auto text = line.valueOf ("--format"))
    {
        options.format = formatFromName (*text);

        if (! options.format.has_value())
            fail ("--format takes " + formatNames() + ", not \"" + *text + "\"", exitUsage);
    }

    if (const auto text = line.valueOf ("--bits"))
    {
        const auto bits = text->getIntValue();

        if ((bits != 16 && bits != 24 && bits != 32) || juce::String (bits) != text->trim())
            fail ("--bits takes 16, 24 or 32, not \"" + *text + "\"", exitUsage);

        if (options.format.has_value())
            checkBitsFitTheFormat (bits, *options.format);

        options.bitsPerSample = bits;
    }

    if (const auto text = line.valueOf ("--out"))
    {
        options.destination = fileNamed (*text);
        options.destinationNamedAsFolder = text->endsWithChar (juce::File::getSeparatorChar())
                                        || text->endsWithChar ('/');
    }

    if (const auto text = line.valueOf ("--jobs"))
        options.jobs = parseJobs (*text);

    options.overwrite = line.has ("--overwrite");
    options.keepGoing = line.has ("--keep-going");

    // After "--" every argument is an input, a name that starts with a dash too.
    bool optionsEnded = false;

    for (const auto& argument : line.rest)
    {
        if (argument == "--" && ! optionsEnded)
        {
            optionsEnded = true;
            continue;
        }

        if (argument.startsWithChar ('-') && ! optionsEnded)
            fail ("unknown option " + argument + " (see --help)", exitUsage);

        if (argument.isEmpty())
            fail ("an input's name is empty (see --help)", exitUsage);

        options.inputs.add (fileNamed (argument));
    }

    if (options.inputs.isEmpty())
        fail ("no input files (see --help)", exitUsage);

    if (options.destination == juce::File())
        fail ("no destination: give -o FILE, or -o FOLDER for several inputs", exitUsage);

    return options;
}

juce::String helpText (const juce::String& programName)
{
    juce::String text;
    const auto line = [&text] (const juce::String& s) { text << s << "\n"; };
    const auto option = [&line] (const juce::String& name, const juce::String& description)
    {
        line ("  " + name.paddedRight (' ', 18) + description);
    };

    line ("Usage: " + programName + " INPUT... -o DEST [options]");
    line ("       " + programName + " -o DEST [options] -- INPUT...");
    line ("");
    line ("Renders audio files through Velmora, sample for sample as the plug-in plays");
    line ("them. Reads WAV (also RF64 and W64), AIFF/AIFC, FLAC, CAF, Ogg Vorbis,");
    line ("Ogg Opus and MP3 files, mono or stereo. One input is written to the file");
    line ("DEST, or into DEST if that is a folder; several inputs go into the folder");
    line ("DEST, which is created if missing, each under its own name. The output");
    line ("keeps the input's format, sample rate and bit depth unless told otherwise.");
    line ("");
    line ("Parameters, in real units; a value between steps is rounded to the step:");

    for (const auto& o : floatOptions)
    {
        const auto& p = o.parameter;
        const auto unit = unitOf (p);
        option (optionFor (p.id) + " " + o.placeholder, juce::String (p.name) + ", " + o.description);
        option ("", rangeText (p) + " in steps of " + formatValue (p.step) + "; default "
                        + formatValue (p.defaultValue) + (unit.isEmpty() ? "" : " " + unit));
    }

    option (optionFor (P::mode.id) + " CURVE", juce::String (P::mode.name) + ", the curve: " + curveNames (", ", " or "));
    option ("", "(or 0 to " + juce::String (numCurves - 1) + "); default "
                    + juce::String (P::mode.choices[static_cast<size_t> (P::mode.defaultIndex)]).toLowerCase());
    option ("--state FILE", "Start from a state saved by the plug-in (as the standalone");
    option ("", "app's \"Save current state...\" writes it); the parameter");
    option ("", "options above override its values");

    line ("");
    line ("Output:");
    option ("-o, --out DEST", "The output file (one input) or folder");
    option ("--format FORMAT", formatNames() + "; default: the format DEST's extension");
    option ("", "names (one input), else the input's own, or WAV for inputs");
    option ("", "of a format that is not written");
    option ("--bits BITS", "16, 24 or 32 (32-bit float; FLAC holds up to 24); default:");
    option ("", "the input's, or the next size up the format holds; 24 for");
    option ("", "lossy inputs");
    option ("--overwrite", "Replace existing output files");

    line ("");
    line ("Running:");
    option ("--jobs N", "Files rendered at once; default: the number of cores");
    option ("", "(1 to " + juce::String (maximumJobs) + ")");
    option ("--keep-going", "Render the other inputs when one cannot be read or");
    option ("", "written, then exit 1; without it, a bad input stops the run");
    option ("", "before anything is rendered");
    option ("-h, --help", "This text");
    option ("--version", "The version");

    line ("");
    line ("An option's value is the next argument or follows \"=\": --ceiling -3 and");
    line ("--ceiling=-3 are the same. After -- every argument is an input, a file name");
    line ("that starts with a dash too: " + programName + " -o out.wav -- -take1.wav");

    line ("");
    line ("For each finished file one line goes to stdout: the input and output peaks");
    line ("(dBFS), the share of samples the curve bent, the samples limited to full scale");
    line ("and the time taken. A sample counts as bent when the curve's gain for it was");
    line ("more than 0.1 dB below the curve's gain for quiet signals, before the mix");
    line ("blends in the dry signal; the share is over all channels. Integer output is");
    line ("limited to full scale before conversion; float output is written as it is.");
    line ("");
    line ("Exit status: 0 when every file was rendered, 1 when a file could not be read");
    line ("or written (files already finished stay; nothing is left half-written), 2 for");
    line ("a command line that makes no sense, 130 when interrupted (Ctrl-C).");
    return text;
}

} // namespace velmora::render
