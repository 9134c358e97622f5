/*  velmora-render: audio files through Velmora from the command line (see
    --help). The work is done in VelmoraRenderCore, which the tests link too.
*/

#include "Reports.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <mpg123.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

/*  libmpg123, alone among the decoders behind libsndfile, prints warnings on
    stderr unless a handle is MPG123_QUIET, and libsndfile gives no way to
    reach the handles it makes. Its calls bind to this definition instead,
    which makes every handle quiet; so stderr stays the real one, and what
    the runtimes print as a process dies (an abort, an assertion,
    std::terminate, a sanitizer's report) reaches the user. */
extern "C" __attribute__ ((visibility ("default"))) mpg123_handle* mpg123_new (const char* decoder, int* error)
{
    static const auto next = reinterpret_cast<mpg123_handle* (*) (const char*, int*)> (dlsym (RTLD_NEXT, "mpg123_new"));
    static const auto param = reinterpret_cast<int (*) (mpg123_handle*, int, long, double)> (dlsym (RTLD_NEXT, "mpg123_param2"));
    static const auto destroy = reinterpret_cast<void (*) (mpg123_handle*)> (dlsym (RTLD_NEXT, "mpg123_delete"));
    auto* handle = next != nullptr && param != nullptr && destroy != nullptr ? next (decoder, error) : nullptr;

    // A handle that cannot be made quiet is none: libsndfile then refuses the file.
    if (handle != nullptr && param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK)
        destroy (std::exchange (handle, nullptr));

    if (handle == nullptr && error != nullptr)
        *error = MPG123_ERR;

    return handle;
}

namespace
{
using namespace velmora::render;

/** Set by the signal handler, read by every job: lock-free, so that both are safe. */
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free);

/** The first Ctrl-C stops every job cleanly (the unfinished outputs are
    removed); a second one ends the program at once. */
extern "C" void onInterrupt (int signalNumber);
extern "C" void onInterrupt (int signalNumber)
{
    interrupted = true;
    std::signal (signalNumber, SIG_DFL);
}

void writeToStderr (const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}

/** A progress bar on stderr, only on a terminal and only once a run has
    taken a while: the frames rendered over the frames the inputs declare.
    Jobs report from their own threads; whichever finds the bar free draws. */
class ProgressBar
{
public:
    explicit ProgressBar (int numInputs) : framesOfInput (static_cast<size_t> (numInputs)) {}

    bool update (const Job& job, juce::int64 done, juce::int64 total)
    {
        if (! enabled || interrupted || total <= 0)
            return ! interrupted;

        // An input's slot is written only by the thread that renders it.
        auto& before = framesOfInput[static_cast<size_t> (job.index)];
        framesDeclared += before == 0 ? total : 0;
        framesDone += done - std::exchange (before, done);

        const auto now = juce::Time::getMillisecondCounterHiRes();
        const std::unique_lock drawing (terminal, std::try_to_lock);

        if (drawing.owns_lock() && now - started > showAfterMs && now - lastDrawn > redrawEveryMs)
        {
            const auto fraction = std::min (1.0, static_cast<double> (framesDone) / static_cast<double> (framesDeclared));
            const auto filled = static_cast<int> (fraction * width);
            writeToStderr ("\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (" ", width - filled)
                           + "] " + juce::String (juce::roundToInt (fraction * 100.0)) + " %");
            lastDrawn = now;
            drawn = true;
        }

        return true;
    }

    /** Removes the bar, so that the next line starts clean. */
    void clear()
    {
        const std::scoped_lock drawing (terminal);

        if (std::exchange (drawn, false))
            writeToStderr ("\r\033[K");
    }

private:
    static constexpr double showAfterMs = 1000.0, redrawEveryMs = 100.0;
    static constexpr int width = 30;

    const bool enabled = isatty (STDERR_FILENO) != 0;
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::vector<juce::int64> framesOfInput;
    std::atomic<juce::int64> framesDone { 0 }, framesDeclared { 0 };
    std::mutex terminal;   // one writer at a time: the bar, or a line that clears it
    double lastDrawn = 0.0;
    bool drawn = false;
};

void printError (const juce::String& message)
{
    writeToStderr ("velmora-render: " + message + "\n");
}

int render (const Options& options)
{
    // A batch holds every input open from its plan to its render.
    if (rlimit files {}; getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        setrlimit (RLIMIT_NOFILE, &files);
    }

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    // A reader gone from an output pipe is an error like any other, not a silent end.
    std::signal (SIGPIPE, SIG_IGN);

    ProgressBar bar (options.inputs.size());
    const auto json = options.report == ReportFormat::json;

    // With -o -, standard output holds the audio and nothing else.
    auto& reports = options.destination == standardOutput() ? std::cerr : std::cout;

    // In JSON, a failed input has its line on stdout too, so that a script
    // gets one line for every input it reads a result for.
    const auto reportFailure = [&bar, &reports, json] (const Failure& failure)
    {
        bar.clear();

        if (json && failure.input != juce::File())
            reports << jsonLine (failure) << std::endl;

        printError (failure.what());
    };

    try
    {
        const auto numFailed = run (options, [&bar, &reports, json] (const Job& job, const Report& report)
        {
            bar.clear();
            reports << (json ? jsonLine (job, report) : summaryLine (job, report)) << std::endl;
        },
        reportFailure, [&bar] (const Job& job, juce::int64 done, juce::int64 total) { return bar.update (job, done, total); });

        bar.clear();
        return numFailed > 0 ? exitFailure : 0;
    }
    catch (const Failure& failure)
    {
        reportFailure (failure);
        return failure.exitCode;
    }
    catch (const std::exception& e)
    {
        bar.clear();
        printError (e.what());
        return exitFailure;
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // A standard stream closed at the start (velmora-render ... >&-) gets
    // /dev/null in its place, read-only, so that no file opened later takes
    // its number: a write to it fails, as to a closed one, rather than
    // landing in that file.
    for (auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        if (fcntl (fd, F_GETFD) == -1 && open ("/dev/null", O_RDONLY) != fd)
            return exitFailure;

    // The processor's parameter state expects JUCE's message manager, as in a
    // host. Nothing here opens a window or needs a display.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    try
    {
        const auto options = parseOptions (argumentsOf (argc, argv));

        switch (options.action)
        {
            case Options::Action::help:    std::cout << helpText ("velmora-render"); return 0;
            case Options::Action::version: std::cout << "velmora-render " VELMORA_VERSION << std::endl; return 0;
            case Options::Action::render:  break;
        }

        return render (options);
    }
    catch (const Failure& failure)
    {
        printError (failure.what());
        return failure.exitCode;
    }
}
