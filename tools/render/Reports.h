#pragma once

#include "Batch.h"

/*  What a run prints for each input: a line of text, or one of JSON for
    scripts (--report json).
*/
namespace velmora::render
{

/** The line printed for a finished file. */
juce::String summaryLine (const Job&, const Report&);

/** The same as one line of JSON. */
juce::String jsonLine (const Job&, const Report&);

/** A failure as one line of JSON: the input it concerns and the message. */
juce::String jsonLine (const Failure&);

} // namespace velmora::render
