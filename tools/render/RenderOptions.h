#pragma once

#include "AudioFiles.h"
#include "Failure.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/*  What velmora-render was asked to do, read from its command line.

    The parameter options are named by the parameter IDs of Parameters.h and
    take real values (decibels, the mix fraction, the curve). They are checked
    against the parameter's range here, so that a mistyped value stops the run
    before any file is opened.
*/
namespace velmora::render
{

/** What is printed for each finished file: a line of text, or JSON. */
enum class ReportFormat { text, json };

struct Options
{
    /** --help (-h) and --version stand for themselves: given anywhere, nothing
        else on the command line is checked and nothing is rendered. */
    enum class Action { render, help, version };
    Action action = Action::render;

    juce::Array<juce::File> inputs;

    juce::File destination;
    bool destinationNamedAsFolder = false;   // written with a trailing separator

    /** Parameter ID and real value (the curve's index for the mode), in range,
        in the order of Parameters.h. Applied after the state, if any. */
    std::vector<std::pair<juce::String, float>> parameterValues;

    std::optional<juce::File> stateFile;
    std::optional<FileFormat> format;
    std::optional<int> bitsPerSample;
    bool overwrite = false;

    int jobs = 0;              // --jobs N, 1 ... 256; 0 when not given: as many as the machine has cores
    bool keepGoing = false;    // --keep-going
    bool loudness = false;     // --loudness: also measure loudness and true peak
    ReportFormat report = ReportFormat::text;   // --report
};

/** Reads the arguments that follow the program's name. Throws Failure
    (exitUsage) for an unknown option, a missing or malformed value, a value
    outside its range, an option given twice, or a missing input or
    destination; for help or version, whatever else is there, it returns
    that action alone. */
Options parseOptions (const juce::StringArray& arguments);

/** The arguments after the program's name, as text. Throws Failure
    (exitUsage) for one that is not valid UTF-8 (a file name in an old 8-bit
    encoding, say): the paths JUCE handles are UTF-8, and its conversion is
    not made for malformed bytes. */
juce::StringArray argumentsOf (int argc, const char* const* argv);

/** The --help text: usage, and every option with its range, unit and default. */
juce::String helpText (const juce::String& programName);

/** A number as the help and the messages print it: at most six decimals,
    without trailing zeros ("-1", "0.01", "24"). */
juce::String formatValue (double value);

} // namespace velmora::render
