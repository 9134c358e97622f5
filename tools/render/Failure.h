#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace velmora::render
{

/** Exit codes: a file that cannot be used, a command line that makes no
    sense, and an interruption (as a shell reports one by Ctrl-C). */
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

/** Why a run stops: a one-line message for stderr and the exit code.
    Thrown rather than returned so that every half-done step (a temporary
    file, an open reader) is undone on the way out. */
class Failure : public std::runtime_error
{
public:
    Failure (const juce::String& message, int code)
        : std::runtime_error (message.toStdString()), exitCode (code) {}

    int exitCode;
    juce::File input;   // the input it concerns, where it concerns one (for reports)
};

[[noreturn]] inline void fail (const juce::String& message, int exitCode = exitFailure)
{
    throw Failure (message, exitCode);
}

} // namespace velmora::render
