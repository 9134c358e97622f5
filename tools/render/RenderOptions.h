#pragma once

#include "AudioFiles.h"
#include "Failure.h"

#include <optional>
#include <utility>
#include <vector>

namespace velmora::render
{

enum class ReportFormat { text, json };   // what --report prints for each finished file

/** What velmora-render was asked to do, read from its command line. */
struct Options
{
    enum class Action { render, help, version };   // --help and --version stand alone
    Action action = Action::render;

    juce::Array<juce::File> inputs;
    juce::File destination;
    bool destinationNamedAsFolder = false;   // written with a trailing separator

    // Parameter ID and real value (the curve's index for the mode), in range, in the order
    // of Parameters.h; applied after the state, if any.
    std::vector<std::pair<juce::String, float>> parameterValues;

    std::optional<juce::File> stateFile;
    std::optional<FileFormat> format;
    std::optional<int> bitsPerSample;
    bool overwrite = false;
    int jobs = 0;              // 1 ... 256; 0 when not given: as many as the machine has cores
    bool keepGoing = false;
    bool loudness = false;     // also measure loudness and true peak
    int oversample = 1;        // the processor runs at this many times the file's rate
    ReportFormat report = ReportFormat::text;
};

/** Reads the arguments after the program's name, checking every value before any file is
    opened; throws Failure (exitUsage) for what makes no sense. Help or version comes alone. */
Options parseOptions (const juce::StringArray& arguments);

/** Refuses (exitUsage) a --bits the format is not written with; `whose` names the input
    whose output format it is, where the format was not asked for. */
void requireBitDepth (FileFormat, int bitsPerSample, const juce::String& whose = {});

/** The arguments after the program's name; throws Failure (exitUsage) for one that is not
    valid UTF-8, which JUCE's conversion is not made for. */
juce::StringArray argumentsOf (int argc, const char* const* argv);

juce::String helpText (const juce::String& programName);   // usage, and each option's range, unit and default
juce::String formatValue (double value);                   // at most six decimals, no trailing zeros: "-1", "0.01"

} // namespace velmora::render
