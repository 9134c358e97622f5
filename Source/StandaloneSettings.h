#pragma once

#include <juce_data_structures/juce_data_structures.h>

/*  Where the standalone app keeps its settings, and the names it keeps them
    under: ~/.config/Velmora.settings on Linux, as JUCE's own standalone app
    lays it out, so that settings saved by earlier versions still load. The
    keys but the last are those of JUCE's StandalonePluginHolder; the app's
    tests write and read the same file the way a user's session does.
*/
namespace velmora::standalone
{

inline juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #endif
    return options;
}

/** The processor's saved state, base64. */
inline constexpr const char* pluginStateKey = "filterState";
/** The audio device set-up, JUCE's DEVICESETUP element. */
inline constexpr const char* audioSetupKey = "audioSetup";
/** Whether the audio input is muted against feedback. */
inline constexpr const char* muteInputKey = "shouldMuteInput";
/** The audio system (JUCE's device type name) that the saved mute was chosen under. */
inline constexpr const char* muteInputChosenUnderKey = "shouldMuteInputDeviceType";

/** JUCE's name for the JACK device type. */
inline constexpr const char* jackDeviceType = "JACK";

} // namespace velmora::standalone
