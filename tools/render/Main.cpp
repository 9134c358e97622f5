/*  velmora-render: audio files through Velmora from the command line.

        velmora-render INPUT... -o DEST [--drive DB] [--ceiling DB] [--mix FRACTION]
                       [--output DB] [--mode CURVE] [--state FILE]
                       [--format wav|aiff|flac] [--bits 16|24|32] [--overwrite]

    See --help. The work is done in VelmoraRenderCore, which the tests link too.
*/

#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

#if JUCE_WINDOWS
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace
{
using namespace velmora::render;

volatile std::sig_atomic_t interrupted = 0;

/** The first Ctrl-C stops the render cleanly (the unfinished output is
    removed); a second one ends the program at once. */
extern "C" void onInterrupt (int signalNumber)
{
    interrupted = 1;
    std::signal (signalNumber, SIG_DFL);
}

bool stderrIsATerminal()
{
   #if JUCE_WINDOWS
    return _isatty (_fileno (stderr)) != 0;
   #else
    return isatty (STDERR_FILENO) != 0;
   #endif
}

/** A progress bar on stderr, for files that take a while and only on a
    terminal: piped or redirected output stays clean. */
class ProgressBar
{
public:
    bool update (const Job& job, juce::int64 done, juce::int64 total)
    {
        if (interrupted != 0)
            return false;

        if (! enabled)
            return true;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (job.input != currentInput)
        {
            currentInput = job.input;
            fileStarted = now;
            lastDrawn = 0.0;
        }

        const auto finished = done >= total;

        if (now - fileStarted < showAfterMs || (! finished && now - lastDrawn < redrawEveryMs))
            return true;

        if (finished)
        {
            clear();
            return true;
        }

        lastDrawn = now;
        const auto fraction = total > 0 ? static_cast<double> (done) / static_cast<double> (total) : 1.0;
        const auto filled = static_cast<int> (fraction * width);

        std::cerr << "\r" << job.input.getFileName() << " ["
                  << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (" ", width - filled)
                  << "] " << juce::roundToInt (fraction * 100.0) << " %" << std::flush;
        drawn = true;
        return true;
    }

    /** Removes the bar, so that the next line starts clean. */
    void clear()
    {
        if (drawn)
            std::cerr << "\r\033[K" << std::flush;

        drawn = false;
    }

private:
    static constexpr double showAfterMs = 1000.0;
    static constexpr double redrawEveryMs = 100.0;
    static constexpr int width = 30;

    const bool enabled = stderrIsATerminal();
    juce::File currentInput;
    double fileStarted = 0.0, lastDrawn = 0.0;
    bool drawn = false;
};

void render (const juce::ArgumentList& arguments)
{
    ProgressBar bar;

    try
    {
        const auto options = parseOptions (arguments);

        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);

        run (options,
             [] (const Job& job, const Report& report) { std::cout << summaryLine (job, report) << std::endl; },
             [&bar] (const Job& job, juce::int64 done, juce::int64 total) { return bar.update (job, done, total); });
    }
    catch (const Failure& failure)
    {
        bar.clear();
        juce::ConsoleApplication::fail ("velmora-render: " + juce::String (failure.what()), failure.exitCode);
    }
    catch (const std::exception& e)
    {
        bar.clear();
        juce::ConsoleApplication::fail ("velmora-render: " + juce::String (e.what()), exitFailure);
    }
}
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter state expects JUCE's message manager, as in a
    // host. Nothing here opens a window or needs a display.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::ConsoleApplication app;

    app.addCommand ({ "--help|-h", "--help", "Lists every option", {},
                      [] (const juce::ArgumentList&) { std::cout << helpText ("velmora-render"); } });
    app.addVersionCommand ("--version", "velmora-render " VELMORA_VERSION);
    app.addDefaultCommand ({ {}, "INPUT... -o DEST [options]", "Renders the inputs through Velmora", {}, render });

    return app.findAndRunCommand (argc, argv);
}
