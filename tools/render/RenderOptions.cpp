#include "RenderOptions.h"
#include "Parameters.h"
#include "dsp/ExactlyEqual.h"

#include <charconv>
#include <cmath>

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

/** Takes an option and its value out of the list: "--name value" or
    "--name=value". The value may start with a minus sign, so it is taken
    whatever it looks like. */
std::optional<juce::String> takeValue (juce::ArgumentList& args, const juce::String& option)
{
    const auto index = args.indexOfOption (option);

    if (index < 0)
        return {};

    const auto argument = args[index];
    juce::String value;

    if (argument.isLongOption() && argument.text.containsChar ('='))
    {
        value = argument.getLongOptionValue();
        args.arguments.remove (index);
    }
    else
    {
        if (index + 1 >= args.size())
            fail (argument.text + " needs a value (see --help)", exitUsage);

        value = args[index + 1].text;
        args.arguments.removeRange (index, 2);
    }

    if (args.indexOfOption (option) >= 0)
        fail (option.upToFirstOccurrenceOf ("|", false, false) + " is given twice", exitUsage);

    if (value.isEmpty())
        fail (option.upToFirstOccurrenceOf ("|", false, false) + " needs a value (see --help)", exitUsage);

    return value;
}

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
} // namespace

//==============================================================================
juce::String formatValue (double value)
{
    auto text = juce::String (value, 6);

    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text == "-0" ? juce::String ("0") : text;
}

Options parseOptions (juce::ArgumentList args)
{
    Options options;

    // Options with a value first: a value such as "-3" must go with its
    // option before anything looks for short options.
    for (const auto& o : floatOptions)
        if (const auto text = takeValue (args, optionFor (o.parameter.id)))
            options.parameterValues.emplace_back (o.parameter.id, parseFloatParameter (o.parameter, *text));

    if (const auto text = takeValue (args, optionFor (P::mode.id)))
        options.parameterValues.emplace_back (P::mode.id, static_cast<float> (parseMode (*text)));

    if (const auto text = takeValue (args, "--state"))
        options.stateFile = juce::ArgumentList::Argument { *text }.resolveAsFile();

    if (const auto text = takeValue (args, "--format"))
    {
        options.format = formatFromName (*text);

        if (! options.format.has_value())
            fail ("--format takes wav, aiff or flac, not \"" + *text + "\"", exitUsage);
    }

    if (const auto text = takeValue (args, "--bits"))
    {
        const auto bits = text->getIntValue();

        if ((bits != 16 && bits != 24 && bits != 32) || juce::String (bits) != text->trim())
            fail ("--bits takes 16, 24 or 32, not \"" + *text + "\"", exitUsage);

        if (options.format.has_value())
            checkBitsFitTheFormat (bits, *options.format);

        options.bitsPerSample = bits;
    }

    if (const auto text = takeValue (args, "-o|--out"))
    {
        options.destination = juce::ArgumentList::Argument { *text }.resolveAsFile();
        options.destinationNamedAsFolder = text->endsWithChar (juce::File::getSeparatorChar())
                                        || text->endsWithChar ('/');
    }

    options.overwrite = args.removeOptionIfFound ("--overwrite");

    for (const auto& argument : args.arguments)
    {
        if (argument.isOption())
            fail ("unknown option " + argument.text + " (see --help)", exitUsage);

        options.inputs.add (argument.resolveAsFile());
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
    line ("");
    line ("Renders WAV, AIFF or FLAC files (mono or stereo) through Velmora, sample");
    line ("for sample as the plug-in plays them. One input is written to the file DEST,");
    line ("or into DEST if that is a folder; several inputs go into the folder DEST,");
    line ("which is created if missing, each under its own name. The output keeps the");
    line ("input's format, sample rate and bit depth unless told otherwise.");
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
    option ("--format FORMAT", "wav, aiff or flac; default: the format DEST's extension");
    option ("", "names (one input), else the input's");
    option ("--bits BITS", "16, 24 or 32 (32-bit float, WAV only; FLAC holds up to 24);");
    option ("", "default: the input's, or the next size up the format holds");
    option ("--overwrite", "Replace existing output files");
    option ("-h, --help", "This text");
    option ("--version", "The version");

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
