#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "StandaloneSettings.h"

#if JUCE_LINUX || JUCE_BSD
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

/*  The standalone app: JUCE's standalone window and plug-in holder, started
    the way a Linux audio user expects.

    - A first start picks JACK (jackd or PipeWire's JACK) when a server
      answers, ALSA otherwise; later starts open what was saved.
    - The input mute against feedback follows the audio system: under JACK
      nothing reaches the app's inputs unless someone connects it, so the
      input plays from the first start (and a first start connects only the
      outputs); elsewhere a laptop's microphone can feed its speakers, so the
      input starts muted until the user unmutes it. A choice the user makes
      is kept for the audio system it was made under.
    - SIGTERM, SIGINT and SIGHUP quit as closing the window does: settings
      and the plug-in's state saved, the audio device closed.
*/
namespace
{

namespace settingsKeys = velmora::standalone;

/** The JACK clients to play through by default, or nothing when no JACK
    server answers (or no libjack is installed, which JUCE opens at run time). */
std::unique_ptr<juce::XmlElement> jackDefaultSetup()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    const auto inputs = jack->getDeviceNames (true);

    if (outputs.isEmpty() && inputs.isEmpty())
        return {};

    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", settingsKeys::jackDeviceType);
    setup->setAttribute ("audioOutputDeviceName", outputs[jack->getDefaultDeviceIndex (false)]);
    setup->setAttribute ("audioInputDeviceName", inputs[jack->getDefaultDeviceIndex (true)]);
    // JUCE connects the ports of the channels named here: the outputs to the
    // speakers, the inputs to nothing until someone connects a source.
    setup->setAttribute ("audioDeviceInChans", "0");
    return setup;
}

/** Settles the audio system and the input mute before anything opens. */
void chooseAudioSystem (juce::PropertiesFile& settings)
{
    const auto saved = settings.getXmlValue (settingsKeys::audioSetupKey);
    const auto savedType = saved != nullptr ? saved->getStringAttribute ("deviceType") : juce::String();
    auto opensJack = false;

    if (savedType.isEmpty() || savedType == settingsKeys::jackDeviceType)
    {
        if (auto jackSetup = jackDefaultSetup())
        {
            opensJack = true;

            if (saved == nullptr)
                settings.setValue (settingsKeys::audioSetupKey, jackSetup.get());
        }
        // A saved JACK set-up without a server falls back to JUCE's default
        // device, which is not JACK.
    }

    // Every version before this one played through ALSA only.
    const auto chosenUnder = settings.getValue (settingsKeys::muteInputChosenUnderKey,
                                                settings.containsKey (settingsKeys::muteInputKey) ? "ALSA" : "");

    if (chosenUnder.isEmpty() || (chosenUnder == settingsKeys::jackDeviceType) != opensJack)
        settings.setValue (settingsKeys::muteInputKey, ! opensJack);
}

#if JUCE_LINUX || JUCE_BSD
/** Quits the app as systemRequestedQuit does when one of the usual
    termination signals arrives. The handler only writes to a pipe; the
    message thread reads it and quits. */
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        writeEnd = fds[1];
        juce::LinuxEventLoop::registerFdCallback (fds[0], [] (int fd)
        {
            char drained[16];
            while (::read (fd, drained, sizeof (drained)) > 0) {}

            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        struct sigaction action {};
        action.sa_handler = [] (int) { [[maybe_unused]] const auto written = ::write (writeEnd, "q", 1); };
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            sigaction (signal, &action, nullptr);
    }

    ~QuitOnSignals()
    {
        if (writeEnd < 0)
            return;

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            std::signal (signal, SIG_DFL);

        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
        writeEnd = -1;
    }

    QuitOnSignals (const QuitOnSignals&) = delete;
    QuitOnSignals& operator= (const QuitOnSignals&) = delete;

private:
    int fds[2] = { -1, -1 };
    static inline volatile std::sig_atomic_t writeEnd = -1;
};
#else
struct QuitOnSignals {}; // the platform's own quit events reach systemRequestedQuit
#endif

class VelmoraStandaloneApp final : public juce::JUCEApplication
{
public:
    VelmoraStandaloneApp() { appProperties.setStorageParameters (settingsKeys::settingsOptions()); }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
        chooseAudioSystem (*settings);

        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, settings, false);
        mainWindow->setVisible (true);
        quitOnSignals = std::make_unique<QuitOnSignals>();
    }

    void shutdown() override
    {
        quitOnSignals = nullptr;

        if (mainWindow != nullptr)
        {
            auto& holder = *mainWindow->pluginHolder;
            holder.savePluginState();
            appProperties.getUserSettings()->setValue (settingsKeys::muteInputChosenUnderKey,
                                                       holder.deviceManager.getCurrentAudioDeviceType());
            mainWindow = nullptr;
        }

        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // A dialog that is open goes first; try again once it has.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] { if (auto* app = getInstance()) app->systemRequestedQuit(); });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<QuitOnSignals> quitOnSignals;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VelmoraStandaloneApp(); }
