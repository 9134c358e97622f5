#include "ChildProcess.h"
#include "JackGraph.h"
#include "JuceCompat.h"
#include "StandaloneSettings.h"
#include "TestHelpers.h"
#include "Watchdog.h"

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>

/*  The standalone app as a user runs it: the built program, started under the
    test display with a saved state in its settings file, plays through a JACK
    server that the test starts; a JACK client of the test's own plays a known
    signal into it and records what comes out, which must be what
    velmora-render makes of the same signal with the same state.
*/
namespace velmora::test
{
namespace
{

constexpr int sampleRate = 48000;
constexpr double tolerance = 1.0e-6;
const auto appClient = std::string ("Velmora");

/** Settings that bend the signal: every part of the chain in play. */
constexpr Settings bending { 9.0f, -4.0f, 0.8f, -1.5f, Curve::tube };

/** A few seconds of stereo: a sweep from 20 Hz to 20 kHz below the ceiling
    (the drive takes it over), another phase on the right, and every half
    second a burst far above the ceiling. */
StereoSignal testSignal()
{
    constexpr double seconds = 3.0, low = 20.0, high = 20000.0;
    const auto frames = static_cast<size_t> (seconds * sampleRate);
    const auto sweepRate = std::log (high / low) / seconds;
    StereoSignal signal { std::vector<float> (frames), std::vector<float> (frames) };

    for (size_t i = 0; i < frames; ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        const auto phase = juce::MathConstants<double>::twoPi * low * (std::exp (sweepRate * t) - 1.0) / sweepRate;
        const auto inBurst = std::fmod (t, 0.5) < 0.1;
        signal[0][i] = static_cast<float> (0.3 * std::sin (phase) + (inBurst ? 0.9 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t) : 0.0));
        signal[1][i] = static_cast<float> (0.3 * std::cos (phase) + (inBurst ? 0.7 * std::sin (juce::MathConstants<double>::twoPi * 660.0 * t) : 0.0));
    }

    return signal;
}

void writeWav (const juce::File& file, const StereoSignal& signal)
{
    const float* channels[] = { signal[0].data(), signal[1].data() };
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    auto writer = compat::createWriterFor (wav, stream, sampleRate, 2, 32);
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromFloatArrays (channels, 2, static_cast<int> (signal[0].size())));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());

    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** The largest difference between a recording and a file, over the frames
    recorded (NaN marks a frame the server dropped). */
double largestDifference (const StereoSignal& recording, const juce::AudioBuffer<float>& expected)
{
    if (expected.getNumChannels() != 2 || static_cast<size_t> (expected.getNumSamples()) != recording[0].size())
        return std::numeric_limits<double>::infinity();

    double largest = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < recording[0].size(); ++i)
            if (! std::isnan (recording[(size_t) ch][i]))
                largest = std::max (largest, std::abs (static_cast<double> (recording[(size_t) ch][i])
                                                       - expected.getSample (ch, static_cast<int> (i))));

    return largest;
}

/** The app's settings file in a home folder of the test's, where the app
    finds it with HOME pointing there. */
juce::File settingsFileIn (const juce::File& home)
{
    const auto options = standalone::settingsOptions();
    return home.getChildFile (options.folderName.fromFirstOccurrenceOf ("~/", false, false))
               .getChildFile (options.applicationName + options.filenameSuffix);
}

std::unique_ptr<juce::PropertiesFile> settingsIn (const juce::File& home)
{
    return std::make_unique<juce::PropertiesFile> (settingsFileIn (home), standalone::settingsOptions());
}

// --- The app's window, found and closed as a desktop would ---------------------

class TestDisplay
{
public:
    // A window can go between the listing of windows and a question about it
    // (the app makes and drops windows as it starts): Xlib's default handler
    // would end the test for it.
    TestDisplay() : display (XOpenDisplay (nullptr)) { XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }); }
    ~TestDisplay() { if (display != nullptr) XCloseDisplay (display); }

    TestDisplay (const TestDisplay&) = delete;
    TestDisplay& operator= (const TestDisplay&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** The mapped top-level windows of a process, with their names. */
    std::vector<std::pair<Window, std::string>> windowsOf (pid_t pid) const
    {
        std::vector<std::pair<Window, std::string>> found;
        Window root {}, parent {}, *children = nullptr;
        unsigned int count = 0;
        const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;

        for (unsigned int i = 0; i < count; ++i)
        {
            Atom type {};
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            XWindowAttributes attributes {};

            if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &value) == Success
                && value != nullptr && items == 1 && static_cast<pid_t> (*reinterpret_cast<unsigned long*> (value)) == pid
                && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            {
                // JUCE names its windows in UTF-8, which XFetchName does not read.
                XTextProperty name {};
                XGetWMName (display, children[i], &name);
                found.emplace_back (children[i], name.value != nullptr ? std::string (reinterpret_cast<const char*> (name.value), name.nitems) : "");
                XFree (name.value);
            }

            XFree (value);
        }

        XFree (children);
        return found;
    }

    /** Asks a window to close, as a window manager's close button does. */
    void close (Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

private:
    Display* display = nullptr;
};

// --- The test ---------------------------------------------------------------------

/** A scratch folder with everything one run of the app needs: its home with
    the saved state in the settings file, the state as a file for
    velmora-render, the signal and the renderer's output of it. */
struct AppRun
{
    AppRun()
    {
        home.createDirectory();
        const auto state = stateAt (bending);
        auto settings = settingsIn (home);
        settings->setValue (standalone::pluginStateKey, state.toBase64Encoding());

        if (! stateFile.replaceWithData (state.getData(), state.getSize()) || ! settings->save())
            throw std::runtime_error ("cannot write the saved state under " + folder.folder.getFullPathName().toStdString());
    }

    /** The app with this home; it reaches the audio server through the
        environment that the server set. */
    ChildOptions app() const
    {
        return { { VELMORA_APP }, { "HOME=" + home.getFullPathName().toStdString() }, folder["app.log"].getFullPathName().toStdString(), {} };
    }

    std::string path() const { return folder.folder.getFullPathName().toStdString(); }

    juce::String log (const juce::String& name) const { return folder[name].loadFileAsString(); }

    ScratchFolder folder;
    juce::File home = folder["home"];
    juce::File stateFile = folder["bending.state"];
};

struct Period
{
    int frames;
    int quitSignal; // 0: by closing the window

    friend std::ostream& operator<< (std::ostream& out, const Period& p)
    {
        return out << p.frames << " frames, quit by " << (p.quitSignal != 0 ? strsignal (p.quitSignal) : "closing the window");
    }
};

/** What every run of the app needs: a server to start and a display to show it on. */
class AppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto missing = serverMissing(); ! missing.empty())
            GTEST_SKIP() << missing;

        if (! display.isOpen())
            GTEST_SKIP() << "no X display (the test command runs this under Xvfb)";
    }

    TestDisplay display;
};

class AppThroughJack : public AppTest, public testing::WithParamInterface<Period>
{
protected:
    /** velmora-render's output of the signal with the run's state, as 32-bit float. */
    static juce::AudioBuffer<float> rendered (const AppRun& run, const StereoSignal& signal)
    {
        const auto input = run.folder["signal.wav"], output = run.folder["rendered.wav"];
        writeWav (input, signal);
        ChildProcess render ({ { VELMORA_RENDER, input.getFullPathName().toStdString(), "-o", output.getFullPathName().toStdString(),
                                 "--state", run.stateFile.getFullPathName().toStdString(), "--bits", "32" },
                               {}, run.folder["render.log"].getFullPathName().toStdString(), {} });

        if (render.waitForExit() != 0)
            throw std::runtime_error ("velmora-render failed: " + run.log ("render.log").toStdString());

        return readWav (output);
    }
};

TEST_P (AppThroughJack, PlaysTheSignalAsTheRendererRendersItAndQuitsCleanly)
{
    const auto period = GetParam();
    const AppRun run;
    const auto signal = testSignal();
    const auto expected = rendered (run, signal);

    const auto server = startServer (period.frames, run.path());
    const JackObserver graph;
    ChildProcess app (run.app());

    // A first start picks JACK, and connects its outputs but not its inputs.
    waitUntil ("the app's outputs connected", [&] { return ! graph.connectionsOf ("Velmora:out_2").empty() || app.hasExited(); });
    ASSERT_FALSE (app.hasExited()) << run.log ("app.log");
    auto ports = graph.portsOf (appClient);
    std::sort (ports.begin(), ports.end());
    EXPECT_EQ (ports, (std::vector<std::string> { "Velmora:in_1", "Velmora:in_2", "Velmora:out_1", "Velmora:out_2" }));
    EXPECT_TRUE (graph.connectionsOf ("Velmora:in_1").empty());
    EXPECT_TRUE (graph.connectionsOf ("Velmora:in_2").empty());
    EXPECT_EQ (graph.connectionsOf ("Velmora:out_1"), std::vector<std::string> { server->playbackPort (1) });
    EXPECT_EQ (graph.connectionsOf ("Velmora:out_2"), std::vector<std::string> { server->playbackPort (2) });

    // Unmuted: what reaches the inputs plays through.
    PlayThrough through (signal);
    through.connectThrough (appClient);
    waitUntil ("the app playing both inputs through", [&] { return through.pilotPlaysThrough(); });

    // Freewheeling, the server runs every cycle in turn as fast as the
    // clients go: no cycle can be dropped, however busy the machine. (Not
    // connected while freewheeling: jackd 1.9.21 drops the connections made
    // then when it stops.)
    through.setFreewheel (true);
    waitUntil ("freewheeling", [&] { return through.isFreewheeling(); });
    waitUntil ("the app playing through, freewheeling", [&] { return through.pilotPlaysThrough(); });
    through.start();
    waitUntil ("the freewheeling take", [&] { return through.takeFinished(); });
    through.setFreewheel (false);
    waitUntil ("the end of freewheeling", [&] { return ! through.isFreewheeling(); });

    const auto freewheelDifference = largestDifference (through.recording(), expected);
    EXPECT_EQ (through.cycleFrames(), static_cast<jack_nframes_t> (period.frames));
    EXPECT_EQ (through.framesRecorded(), signal[0].size());
    EXPECT_LE (freewheelDifference, tolerance);
    std::cout << "[ " << server->describe() << " ] " << period.frames << " frames, freewheeling: largest difference from velmora-render "
              << freewheelDifference << " over " << through.framesRecorded() << " frames" << std::endl;

    // In real time, where a busy machine can miss a cycle: the xruns, and
    // the cycles the recorder missed (which PipeWire does not count as
    // xruns), are reported, not failed on.
    waitUntil ("the app playing both inputs through in real time", [&] { return through.pilotPlaysThrough(); });
    const auto xrunsBefore = through.xruns();
    through.start();
    waitUntil ("the real-time take", [&] { return through.takeFinished(); });
    const auto xruns = through.xruns() - xrunsBefore;
    const auto realTimeDifference = largestDifference (through.recording(), expected);
    std::cout << "[ " << server->describe() << " ] " << period.frames << " frames, real time: " << xruns << " xruns, "
              << through.framesRecorded() << " of " << signal[0].size() << " frames recorded, largest difference "
              << realTimeDifference << std::endl;

    if (xruns == 0 && through.framesRecorded() == signal[0].size())
    {
        EXPECT_LE (realTimeDifference, tolerance);
    }

    // Quitting saves the settings and leaves no JACK client behind.
    if (period.quitSignal != 0)
    {
        app.sendSignal (period.quitSignal);
    }
    else
    {
        waitUntil ("the app's window", [&] { return ! display.windowsOf (app.pid()).empty(); });
        display.close (display.windowsOf (app.pid()).front().first);
    }

    EXPECT_EQ (app.waitForExit(), 0) << run.log ("app.log");
    EXPECT_TRUE (graph.portsOf (appClient).empty());
    EXPECT_TRUE (graph.portsOf ("JuceJackDummy").empty());

    const auto saved = settingsIn (run.home);
    const auto setup = saved->getXmlValue (standalone::audioSetupKey);
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), standalone::jackDeviceType);
    EXPECT_FALSE (saved->getBoolValue (standalone::muteInputKey, true));
    EXPECT_EQ (saved->getValue (standalone::muteInputChosenUnderKey), standalone::jackDeviceType);
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (saved->getValue (standalone::pluginStateKey)));
    EXPECT_EQ (state, stateAt (bending));
}

INSTANTIATE_TEST_SUITE_P (Periods, AppThroughJack,
                          testing::Values (Period { 256, SIGTERM }, Period { 64, 0 }),
                          [] (const testing::TestParamInfo<Period>& period) { return std::to_string (period.param.frames) + "Frames"; });

/** Why a run has no JACK: no libjack at all, or a set-up saved under JACK
    (with the input unmuted there) whose server is not running. */
struct NoJack
{
    const char* name;
    bool hideLibjack;
    bool savedUnderJack;

    friend std::ostream& operator<< (std::ostream& out, const NoJack& why) { return out << why.name; }
};

class AppWithoutJack : public AppTest, public testing::WithParamInterface<NoJack> {};

/** Without JACK the app starts on ALSA, as before: no JACK client, no
    dialog, and the input muted, whatever was chosen under JACK. The ALSA
    device is alsa-lib's null device, made the default in the app's home. */
TEST_P (AppWithoutJack, StartsOnAlsaWithTheInputMuted)
{
    const auto why = GetParam();

    if (why.hideLibjack && ! ChildProcess::canHide (libjackFile()))
        GTEST_SKIP() << "hiding libjack from the app takes a mount namespace of its own, which takes root and a system that allows it";

    const AppRun run;
    ASSERT_TRUE (run.home.getChildFile (".asoundrc").replaceWithText ("pcm.!default {\n    type null\n}\n"));

    if (why.savedUnderJack)
    {
        auto settings = settingsIn (run.home);
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", standalone::jackDeviceType);
        setup.setAttribute ("audioOutputDeviceName", "system");
        setup.setAttribute ("audioInputDeviceName", "system");
        settings->setValue (standalone::audioSetupKey, &setup);
        settings->setValue (standalone::muteInputKey, false);
        settings->setValue (standalone::muteInputChosenUnderKey, standalone::jackDeviceType);
        ASSERT_TRUE (settings->save());
    }

    // A server runs where the app could see it, unless the set-up names one that does not.
    const auto server = startServer (256, run.path());
    const JackObserver graph;
    auto options = run.app();

    if (why.savedUnderJack)
        options.environment.push_back ("JACK_DEFAULT_SERVER=velmora-test-not-running");

    if (why.hideLibjack)
        options.hiddenFiles = { libjackFile() };

    ChildProcess app (options);

    waitUntil ("the app's window", [&] { return ! display.windowsOf (app.pid()).empty() || app.hasExited(); });
    ASSERT_FALSE (app.hasExited()) << run.log ("app.log");
    const auto windows = display.windowsOf (app.pid());
    ASSERT_EQ (windows.size(), 1u) << "a dialog beside the app's window";
    EXPECT_EQ (windows.front().second, "Velmora");

    display.close (windows.front().first);
    EXPECT_EQ (app.waitForExit(), 0) << run.log ("app.log");

    for (const auto& client : graph.clientsRegistered())
        EXPECT_TRUE (client != appClient && client != "JuceJackDummy") << client << " opened a JACK client";

    const auto saved = settingsIn (run.home);
    EXPECT_EQ (saved->getValue (standalone::muteInputChosenUnderKey), "ALSA");
    EXPECT_TRUE (saved->getBoolValue (standalone::muteInputKey, false));
}

INSTANTIATE_TEST_SUITE_P (Why, AppWithoutJack,
                          testing::Values (NoJack { "NoLibjack", true, false }, NoJack { "SavedJackServerNotRunning", false, true }),
                          [] (const testing::TestParamInfo<NoJack>& why) { return std::string (why.param.name); });

} // namespace
} // namespace velmora::test
