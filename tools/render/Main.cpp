/*  velmora-render: audio files through Velmora from the command line.

        velmora-render INPUT... -o DEST [--drive DB] [--ceiling DB] [--mix FRACTION]
                       [--output DB] [--mode CURVE] [--state FILE]
                       [--format wav|aiff|flac|caf] [--bits 16|24|32] [--overwrite]
                       [--jobs N] [--keep-going] [--loudness] [--report text|json]

    See --help. The work is done in VelmoraRenderCore, which the tests link too.
*/

#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VELMORA_SANITIZED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VELMORA_SANITIZED 1
 #endif
#endif

#if VELMORA_SANITIZED
 #include <sanitizer/common_interface_defs.h>
#endif

namespace
{
using namespace velmora::render;

/*  The decoders behind libsndfile (libmpg123 among them) print their own
    warnings to stderr, between and inside our one-line messages. So the
    process's stderr goes to /dev/null, and this program's own messages (and
    sanitizer reports) to a copy of the real one: set up once, before any
    thread starts, so nothing races. */
class OwnStderr
{
public:
    OwnStderr()
    {
        const auto own = dup (STDERR_FILENO);
        const auto nowhere = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);

        if (own >= 0 && nowhere >= 0 && dup2 (nowhere, STDERR_FILENO) >= 0 && (stream = fdopen (own, "w")) != nullptr)
        {
           #if VELMORA_SANITIZED
            __sanitizer_set_report_fd (reinterpret_cast<void*> (static_cast<intptr_t> (own)));
           #endif
        }
        else
        {
            stream = stderr;
        }

        if (nowhere >= 0)
            close (nowhere);
    }

    void write (const juce::String& text) const
    {
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
    }

    bool isATerminal() const { return isatty (fileno (stream)) != 0; }

private:
    std::FILE* stream = stderr;
};

const OwnStderr& ownStderr()
{
    static const OwnStderr own;
    return own;
}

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

/** A progress bar on stderr for the whole run, shown only on a terminal
    (piped or redirected output stays clean) and only once the run has taken
    a while. Jobs report from their own threads. */
class ProgressBar
{
public:
    explicit ProgressBar (int numInputs) : numFiles (numInputs) {}

    bool update (const Job& job, juce::int64 done, juce::int64 total)
    {
        if (interrupted)
            return false;

        if (! enabled)
            return true;

        const std::scoped_lock lock (mutex);
        auto& file = files[job.index];
        file = { done, total };

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - started < showAfterMs || now - lastDrawn < redrawEveryMs)
            return true;

        // Files of unknown length count as half done until they finish.
        double fraction = 0.0;

        for (const auto& [index, f] : files)
            fraction += f.total > 0 ? static_cast<double> (f.done) / static_cast<double> (f.total) : 0.5;

        fraction /= std::max (1, numFiles);
        lastDrawn = now;
        const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));

        ownStderr().write ("\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (" ", width - filled)
                           + "] " + juce::String (juce::roundToInt (fraction * 100.0)) + " %");
        drawn = true;
        return true;
    }

    /** Removes the bar, so that the next line starts clean. */
    void clear()
    {
        const std::scoped_lock lock (mutex);

        if (drawn)
            ownStderr().write ("\r\033[K");

        drawn = false;
    }

private:
    static constexpr double showAfterMs = 1000.0;
    static constexpr double redrawEveryMs = 100.0;
    static constexpr int width = 30;

    struct FileProgress
    {
        juce::int64 done = 0, total = 0;
    };

    const bool enabled = ownStderr().isATerminal();
    const int numFiles;
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::mutex mutex;
    std::map<int, FileProgress> files;
    double lastDrawn = 0.0;
    bool drawn = false;
};

void printError (const juce::String& message)
{
    ownStderr().write ("velmora-render: " + message + "\n");
}

int render (const Options& options)
{
    ProgressBar bar (options.inputs.size());
    const auto json = options.report == ReportFormat::json;

    // In JSON, a failed input has its line on stdout too, so that a script
    // gets one line for every input it reads a result for.
    const auto reportFailure = [&bar, json] (const Failure& failure)
    {
        bar.clear();

        if (json && failure.input != juce::File())
            std::cout << jsonLine (failure) << std::endl;

        printError (failure.what());
    };

    try
    {
        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);

        const auto numFailed = run (options,
             [&bar, json] (const Job& job, const Report& report)
             {
                 bar.clear();
                 std::cout << (json ? jsonLine (job, report) : summaryLine (job, report)) << std::endl;
             },
             reportFailure,
             [&bar] (const Job& job, juce::int64 done, juce::int64 total) { return bar.update (job, done, total); });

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
    ownStderr();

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
