#pragma once

#include "Failure.h"
#include "RenderOptions.h"
#include "Renderer.h"

#include <functional>
#include <memory>

/*  A command line's run: every input opened and checked, and every output
    path, before anything is written; then the files rendered side by side,
    each reported in input order.
*/
namespace velmora::render
{

/** One input and where it goes. */
struct Job
{
    juce::File input, output;
    FileFormat format = FileFormat::wav;
    int bitsPerSample = 24;   // 32 is floating point
    int index = 0;            // into Options::inputs
    std::shared_ptr<InputFile> opened {};   // as the plan opened it; renderFile opens the input where this is empty
};

/** Called after every block with the frames done and the total (-1 when the
    file does not declare its length); returning false stops the render
    (nothing is written). Called from the thread rendering the job. */
using Progress = std::function<bool (const Job&, juce::int64 done, juce::int64 total)>;

/** Renders one file. Throws a Failure for anything that goes wrong; the
    output then does not change. */
Report renderFile (const Job&, const RenderSettings&, const Progress& = {});

/** Called in input order: with each file rendered, and (with --keep-going)
    with the failure of each input that was not. */
using Finished = std::function<void (const Job&, const Report&)>;
using Failed = std::function<void (const Failure&)>;

/** The number of files rendered at once for --jobs 0: one a core. */
int defaultJobCount();

/** A whole run as the command performs it: reads the state, plans, then
    renders the files, options.jobs at a time. Without keepGoing the first
    failure stops every job (the files already finished stay and are
    reported) and is thrown; with it, each failed input is reported and the
    rest render. An interruption (progress returning false) stops every job
    and is thrown. Returns how many inputs failed. */
int run (const Options&, const Finished&, const Failed& = {}, const Progress& = {});

} // namespace velmora::render
