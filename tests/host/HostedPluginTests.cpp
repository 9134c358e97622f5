/*  The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting
    exactly as a JUCE-based DAW loads them: found on disk, instantiated,
    driven only through the hosting wrapper's parameters, state calls and
    processBlock. Every test runs once per format.

    The bundles are the ones built beside the tests unless the environment
    names others (VELMORA_HOST_TEST_VST3, VELMORA_HOST_TEST_LV2, each a
    bundle folder): that is how the packaged, stripped bundles are tested.
    Either way only those bundles run, even with Velmora installed: the VST3
    is loaded by its path, and the LV2 is the first one JUCE's host finds
    (see HomeWithTheBundleUnderTest). VELMORA_HOST_TEST_RECORD and
    VELMORA_HOST_TEST_COMPARE, each a folder, have the processing test write
    its output there or compare it with the output written there, so that a
    bundle built for another machine can be held to this one's.

    The two wrappers do not present a plug-in alike. VST3 carries the
    plug-in's own value texts and labels to the host; LV2 has no text or label
    callback, so JUCE's LV2 host formats the numbers itself and shows no label,
    and it lists parameters by their URI rather than in the plug-in's order.
    Each format's table below says what that host really shows.
*/
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BusLayouts.h"
#include "ChainSettings.h"
#include "JuceCompat.h"
#include "dsp/ClipCurves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <link.h>
#endif

namespace
{
//==============================================================================
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numTestBlocks = 4;

/** Longer than the 25 ms parameter ramp at 48 kHz. */
constexpr int settleSamples = 4 * blockSize;

/** The hosted result and the reference are the same float arithmetic; this
    leaves room for a last-bit difference in a parameter's round trip through
    the host. */
constexpr float sampleTolerance = 1.0e-6f;

//==============================================================================
/** The five parameters in the plug-in's own order, with their real ranges.
    Names, ranges and texts in this file are written out on purpose rather
    than taken from Parameters.h: they are the contract that hosts and saved
    sessions rely on, and this test holds the built bundles to it. */
enum ParameterIndex { drive, ceiling, mix, output, mode, numParameters };

struct ParameterRange { const char* name; float minimum, maximum; };

constexpr std::array<ParameterRange, numParameters> parameterRanges { {
    { "Drive",   0.0f,  24.0f },
    { "Ceiling", -12.0f, 0.0f },
    { "Mix",     0.0f,   1.0f },
    { "Output",  -18.0f, 6.0f },
    { "Mode",    0.0f,   3.0f },
} };

/** How one parameter looks from a host, and what it shows after the host
    sets it to `probe` (normalised). */
struct ParameterView
{
    float normalisedDefault;
    const char* defaultText;
    const char* label;
    float probe;
    const char* probeText;
};

struct HostedFormat
{
    const char* formatName;
    const char* fileOrIdentifier;
    const char* bundle;
    bool keepsParameterOrder;
    bool offersMonoLayout;
    std::array<ParameterView, numParameters> parameters;
};

std::ostream& operator<< (std::ostream& os, const HostedFormat& format) { return os << format.formatName; }

/** The bundle named by the environment variable, or else the built one. */
const char* bundleToTest (const char* variable, const char* built)
{
    const auto* named = std::getenv (variable);
    return named != nullptr && *named != 0 ? named : built;
}

const std::vector<HostedFormat> hostedFormats {
   #ifdef VELMORA_VST3_BUNDLE
    // The plug-in's own texts and labels, and the wrapper's own bypass appended.
    { "VST3",
      bundleToTest ("VELMORA_HOST_TEST_VST3", VELMORA_VST3_BUNDLE),
      bundleToTest ("VELMORA_HOST_TEST_VST3", VELMORA_VST3_BUNDLE),
      true, true, { {
        { 0.25f,         "6.00",  " dB", 0.5f,        "12.00" },
        { 11.0f / 12.0f, "-1.00", " dB", 0.5f,        "-6.00" },
        { 1.0f,          "1.000", "",    0.5f,        "0.500" },
        { 0.75f,         "0.00",  " dB", 0.5f,        "-6.00" },
        { 0.0f,          "Soft",  "",    2.0f / 3.0f, "Tube"  },
    } } },
   #endif
   #ifdef VELMORA_LV2_BUNDLE
    // Numbers as JUCE's LV2 host prints a float, no labels, choice texts from
    // the Turtle's scale points, and the lv2:enabled port as bypass. The
    // bundle's ports are fixed stereo, so there is no mono layout.
    { "LV2", VELMORA_LV2_URI, bundleToTest ("VELMORA_HOST_TEST_LV2", VELMORA_LV2_BUNDLE), false, false, { {
        { 0.25f,         "6",    "", 0.5f,        "12"   },
        { 11.0f / 12.0f, "-1",   "", 0.5f,        "-6"   },
        { 1.0f,          "1",    "", 0.5f,        "0.5"  },
        { 0.75f,         "0",    "", 0.5f,        "-6"   },
        { 0.0f,          "Soft", "", 2.0f / 3.0f, "Tube" },
    } } },
   #endif
};

//==============================================================================
/** JUCE's LV2 host reads every bundle in ~/.lv2, /usr/lib/lv2 and
    /usr/local/lib/lv2 as soon as it is made, the home's folder first, and
    nothing changes that list (not even LV2_PATH); lilv keeps the first bundle
    it finds with a plug-in's URI and ignores any later one. An installed
    Velmora would thus win over a build folder searched afterwards. So the
    tests run with a home of their own whose .lv2 folder holds only a link to
    the bundle under test: read first, it is the one that runs, and any
    installed copy is the one ignored. */
class HomeWithTheBundleUnderTest final : public ::testing::Environment
{
public:
    explicit HomeWithTheBundleUnderTest (std::filesystem::path bundleToFind) : bundle (std::move (bundleToFind)) {}

    void SetUp() override
    {
        std::string folder = (std::filesystem::temp_directory_path() / "velmora-host-tests-XXXXXX").string();
        ASSERT_NE (mkdtemp (folder.data()), nullptr) << "cannot make a folder like " << folder;
        home = folder;

        auto target = std::filesystem::absolute (bundle).lexically_normal();

        if (! target.has_filename()) // named with a trailing slash
            target = target.parent_path();

        const auto link = home / ".lv2" / target.filename();
        std::error_code error;
        std::filesystem::create_directory (link.parent_path(), error);
        ASSERT_FALSE (error) << link.parent_path() << ": " << error.message();
        std::filesystem::create_directory_symlink (target, link, error);
        ASSERT_FALSE (error) << link << ": " << error.message();

        ASSERT_EQ (setenv ("HOME", home.c_str(), 1), 0);
    }

    void TearDown() override
    {
        // Removes the link, never what it points to.
        if (! home.empty())
            std::filesystem::remove_all (home);
    }

private:
    const std::filesystem::path bundle;
    std::filesystem::path home;
};

#ifdef VELMORA_LV2_BUNDLE
[[maybe_unused]] auto* const testHome = ::testing::AddGlobalTestEnvironment (
    new HomeWithTheBundleUnderTest (bundleToTest ("VELMORA_HOST_TEST_LV2", VELMORA_LV2_BUNDLE)));
#endif

//==============================================================================
using ChainSettings = velmora::test::Settings;

/** The real parameter values in parameter order; every one lies on its parameter's step grid. */
std::array<float, numParameters> realValues (const ChainSettings& s)
{
    return { s.drive, s.ceiling, s.mix, s.output, static_cast<float> (s.curve) };
}

std::array<float, numParameters> normalisedValues (const ChainSettings& s)
{
    const auto real = realValues (s);
    std::array<float, numParameters> normalised {};

    for (size_t i = 0; i < normalised.size(); ++i)
        normalised[i] = (real[i] - parameterRanges[i].minimum) / (parameterRanges[i].maximum - parameterRanges[i].minimum);

    return normalised;
}

const ChainSettings defaultSettings { 6.0f, -1.0f, 1.0f, 0.0f, velmora::Curve::soft };

const std::array<ChainSettings, 5> chainCases { {
    defaultSettings,
    { 12.0f, -6.0f,  1.0f,   -6.0f, velmora::Curve::hard },
    { 18.0f, -12.0f, 0.5f,    3.0f, velmora::Curve::tube },
    { 24.0f, -3.0f,  0.75f,   6.0f, velmora::Curve::asym },
    // Dry only at +6 dB: the loud channel runs into the output limit.
    { 24.0f, 0.0f,   0.0f,    6.0f, velmora::Curve::hard },
} };

/** What the chain writes for input x once every ramp has settled. */
float expectedOutput (const ChainSettings& s, float x)
{
    const auto norm = velmora::CurveNormalisers::compute();
    using velmora::test::referenceGain;
    return velmora::makeSafe (velmora::transfer (s.curve, x, referenceGain (s.drive), referenceGain (s.ceiling),
                                                 s.mix, referenceGain (s.output), norm));
}

/** A loud channel well past every ceiling (peaks at 2.5) and a quieter one
    around the knees, different in every sample. */
float testSignal (int channel, int sampleIndex)
{
    const auto t = static_cast<double> (sampleIndex) / sampleRate;

    if (channel == 0)
        return static_cast<float> (2.5 * std::sin (juce::MathConstants<double>::twoPi * 441.0 * t));

    return static_cast<float> (0.6 * std::sin (juce::MathConstants<double>::twoPi * 1234.0 * t + 0.3)
                             + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 97.0 * t));
}

//==============================================================================
/** Where each shared object in this process was loaded from. */
std::vector<std::filesystem::path> loadedSharedObjects()
{
    std::vector<std::filesystem::path> paths;

   #if JUCE_LINUX || JUCE_BSD
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data)
    {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
            static_cast<std::vector<std::filesystem::path>*> (data)->emplace_back (info->dlpi_name);

        return 0;
    }, &paths);
   #endif

    return paths;
}

bool isInside (const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return std::mismatch (folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

bool hasFolderNamed (const std::filesystem::path& path, const std::filesystem::path& name)
{
    return std::find (path.begin(), path.end(), name) != path.end();
}

//==============================================================================
class HostedPlugin : public ::testing::TestWithParam<HostedFormat>
{
protected:
    HostedPlugin()
    {
        velmora::compat::addPluginFormat (formatManager, std::make_unique<juce::VST3PluginFormat>());
        velmora::compat::addPluginFormat (formatManager, std::make_unique<juce::LV2PluginFormat>());
    }

    const HostedFormat& format() const { return GetParam(); }

    /** Finds the bundle under test as a host does, or returns nullptr: the
        VST3 by its path, the LV2 by its URI among the bundles that the format
        read when it was made, the test home's first. (Searching the bundle's
        own folder now would come too late: an installed copy read then
        would already have won.) */
    std::unique_ptr<juce::PluginDescription> describe()
    {
        for (auto* pluginFormat : formatManager.getFormats())
        {
            if (pluginFormat->getName() != format().formatName)
                continue;

            juce::OwnedArray<juce::PluginDescription> found;
            pluginFormat->findAllTypesForFile (found, format().fileOrIdentifier);

            if (found.size() == 1)
                return std::unique_ptr<juce::PluginDescription> (found.removeAndReturn (0));
        }

        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        if (description == nullptr)
            description = describe();

        if (description == nullptr)
        {
            ADD_FAILURE() << format().formatName << " finds no plug-in at " << format().fileOrIdentifier;
            return nullptr;
        }

        juce::String error;
        auto instance = formatManager.createPluginInstance (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (64) == name)
                return parameter;

        return nullptr;
    }

    /** The five parameters, looked up by the names the host shows, in the plug-in's order. */
    static std::array<juce::AudioProcessorParameter*, numParameters> parametersOf (juce::AudioPluginInstance& instance)
    {
        std::array<juce::AudioProcessorParameter*, numParameters> found {};

        for (size_t i = 0; i < found.size(); ++i)
            found[i] = findParameter (instance, parameterRanges[i].name);

        return found;
    }

    static void setThroughHost (juce::AudioPluginInstance& instance, const ChainSettings& settings)
    {
        const auto parameters = parametersOf (instance);
        const auto normalised = normalisedValues (settings);

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            ASSERT_NE (parameters[i], nullptr) << parameterRanges[i].name;
            parameters[i]->setValueNotifyingHost (normalised[i]);
        }
    }

    /** A host delivers parameter changes with the next block, which then ramps
        towards them: run silence through until every ramp has ended, so that
        what follows is the settled chain. */
    static void prepareAndSettle (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> silence (instance.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;

        for (int done = 0; done < settleSamples; done += blockSize)
        {
            silence.clear();
            instance.processBlock (silence, midi);
        }
    }

    /** Processes the test signal in host-sized blocks and compares every
        sample with the in-process chain. Returns the output, channel by
        channel in each block. */
    static std::vector<float> expectChainResult (juce::AudioPluginInstance& instance, const ChainSettings& settings)
    {
        std::vector<float> hosted;
        const auto numChannels = instance.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < numTestBlocks; ++block)
        {
            const auto start = block * blockSize;

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, testSignal (ch, start + i));

            instance.processBlock (buffer, midi);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                hosted.insert (hosted.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto x = testSignal (ch, start + i);
                    EXPECT_NEAR (buffer.getSample (ch, i), expectedOutput (settings, x), sampleTolerance)
                        << "channel " << ch << ", sample " << start + i << ", input " << x;

                    if (HasFailure())
                        return hosted;
                }
            }
        }

        return hosted;
    }

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::PluginDescription> description;
};

//==============================================================================
TEST_P (HostedPlugin, IsFoundAndNamedVelmoraWithStereoBusesAndNoLatency)
{
    description = describe();
    ASSERT_NE (description, nullptr);
    EXPECT_EQ (description->name, "Velmora");
    EXPECT_EQ (description->pluginFormatName, format().formatName);

    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Velmora");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getLatencySamples(), 0);
}

TEST_P (HostedPlugin, RunsTheCodeOfTheBundleUnderTest)
{
   #if JUCE_LINUX || JUCE_BSD
    // An LV2 host finds a plug-in by its URI in every folder it scans, so a
    // copy installed elsewhere (in /usr/lib/lv2, say) could run instead of
    // the bundle under test: the plug-in's code must come from that bundle,
    // and from no other bundle of the same name.
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto bundle = std::filesystem::weakly_canonical (juce::File (format().bundle).getFullPathName().toStdString());
    RecordProperty ("bundle", bundle.string());
    std::vector<std::filesystem::path> fromThisBundle, fromOtherCopies;

    for (const auto& object : loadedSharedObjects())
    {
        const auto path = std::filesystem::weakly_canonical (object);

        if (isInside (path, bundle))
            fromThisBundle.push_back (path);
        else if (hasFolderNamed (path, bundle.filename()))
            fromOtherCopies.push_back (path);
    }

    EXPECT_FALSE (fromThisBundle.empty()) << "nothing is loaded from " << bundle;

    for (const auto& other : fromOtherCopies)
        ADD_FAILURE() << other << " is loaded, not the bundle under test " << bundle;
   #else
    GTEST_SKIP() << "lists the loaded shared objects with dl_iterate_phdr";
   #endif
}

TEST_P (HostedPlugin, ShowsFiveParametersWithTheirDefaultsTextsAndLabels)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    // Besides the five, each wrapper adds the host's bypass switch, because
    // the plug-in has no bypass parameter of its own.
    const auto& all = instance->getParameters();
    ASSERT_EQ (all.size(), numParameters + 1);
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_TRUE (all.contains (instance->getBypassParameter()));

    const auto parameters = parametersOf (*instance);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (parameterRanges[i].name);
        auto* parameter = parameters[i];
        ASSERT_NE (parameter, nullptr);
        const auto& expected = format().parameters[i];

        if (format().keepsParameterOrder)
        {
            EXPECT_EQ (parameter->getParameterIndex(), static_cast<int> (i));
        }

        EXPECT_NEAR (parameter->getDefaultValue(), expected.normalisedDefault, 1.0e-6f);
        EXPECT_NEAR (parameter->getValue(), expected.normalisedDefault, 1.0e-6f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), juce::String (expected.defaultText));
        EXPECT_EQ (parameter->getLabel(), juce::String (expected.label));
        EXPECT_TRUE (parameter->isAutomatable());
    }

    EXPECT_EQ (parameters[mode]->getNumSteps(), velmora::numCurves);
}

TEST_P (HostedPlugin, ShowsTheNewTextOfAParameterTheHostSets)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    const auto parameters = parametersOf (*instance);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (parameterRanges[i].name);
        ASSERT_NE (parameters[i], nullptr);
        const auto& expected = format().parameters[i];

        parameters[i]->setValueNotifyingHost (expected.probe);
        EXPECT_NEAR (parameters[i]->getValue(), expected.probe, 1.0e-6f);
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), juce::String (expected.probeText));
    }
}

TEST_P (HostedPlugin, ChoiceTextsNameEveryCurve)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* modeParameter = findParameter (*instance, "Mode");
    ASSERT_NE (modeParameter, nullptr);

    const std::array<const char*, velmora::numCurves> curveNames { "Soft", "Hard", "Tube", "Asym" };

    for (int index = 0; index < velmora::numCurves; ++index)
    {
        EXPECT_EQ (modeParameter->getText (static_cast<float> (index) / 3.0f, 64), juce::String (curveNames[(size_t) index]))
            << "index " << index;
    }
}

TEST_P (HostedPlugin, ProcessesStereoBlocksExactlyLikeTheChain)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    std::vector<float> hosted;

    for (const auto& settings : chainCases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << settings.drive << ", ceiling " << settings.ceiling
                                         << ", mix " << settings.mix << ", output " << settings.output
                                         << ", curve " << static_cast<int> (settings.curve));
        setThroughHost (*instance, settings);
        prepareAndSettle (*instance);
        const auto output = expectChainResult (*instance, settings);
        hosted.insert (hosted.end(), output.begin(), output.end());
    }

    instance->releaseResources();

    // Another build of the bundle (arm64's under an emulator against
    // x86-64's) must give the same output within the same budget: one run
    // records it, the other compares.
    const auto fileIn = [name = juce::String (format().formatName) + ".f32"] (const char* variable)
    {
        const auto* folder = std::getenv (variable);
        return folder != nullptr && *folder != 0 ? std::optional<juce::File> (juce::File (folder).getChildFile (name))
                                                 : std::nullopt;
    };

    if (const auto record = fileIn ("VELMORA_HOST_TEST_RECORD"))
    {
        ASSERT_TRUE (record->replaceWithData (hosted.data(), hosted.size() * sizeof (float))) << record->getFullPathName();
    }

    if (const auto compare = fileIn ("VELMORA_HOST_TEST_COMPARE"))
    {
        juce::MemoryBlock recorded;
        ASSERT_TRUE (compare->loadFileAsData (recorded)) << compare->getFullPathName();
        ASSERT_EQ (recorded.getSize(), hosted.size() * sizeof (float)) << compare->getFullPathName();

        const auto* other = static_cast<const float*> (recorded.getData());
        float largest = 0.0f;

        for (size_t i = 0; i < hosted.size(); ++i)
            largest = std::max (largest, std::abs (hosted[i] - other[i]));

        EXPECT_LE (largest, sampleTolerance) << "against " << compare->getFullPathName();
        std::cout << format().formatName << ": largest difference from " << compare->getFullPathName()
                  << ": " << largest << std::endl;
    }
}

TEST_P (HostedPlugin, AFreshInstanceRestoresTheSavedState)
{
    const ChainSettings saved { 18.5f, -7.25f, 0.375f, -4.5f, velmora::Curve::tube };

    juce::MemoryBlock state;
    std::array<juce::String, numParameters> savedTexts;
    {
        const auto original = load();
        ASSERT_NE (original, nullptr);
        setThroughHost (*original, saved);
        // A running host has handed the changes to the plug-in by the time it saves.
        prepareAndSettle (*original);
        original->getStateInformation (state);

        const auto parameters = parametersOf (*original);

        for (size_t i = 0; i < parameters.size(); ++i)
            savedTexts[i] = parameters[i]->getCurrentValueAsText();

        original->releaseResources();
    }
    ASSERT_GT (state.getSize(), 0u);

    const auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    prepareAndSettle (*restored);

    const auto parameters = parametersOf (*restored);
    const auto normalised = normalisedValues (saved);

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (parameterRanges[i].name);
        ASSERT_NE (parameters[i], nullptr);
        EXPECT_NEAR (parameters[i]->getValue(), normalised[i], 1.0e-6f);
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), savedTexts[i]);
    }

    // The processor itself, not only the host's view of it, has the values back.
    expectChainResult (*restored, saved);
}

TEST_P (HostedPlugin, ProcessesMonoWhereTheFormatOffersIt)
{
    const auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto mono = velmora::buses::monoOrStereo (1);

    if (! format().offersMonoLayout)
    {
        EXPECT_FALSE (instance->setBusesLayout (mono));
        return;
    }

    ASSERT_TRUE (instance->setBusesLayout (mono));
    ASSERT_EQ (instance->getTotalNumInputChannels(), 1);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 1);

    const ChainSettings settings { 12.0f, -6.0f, 1.0f, -6.0f, velmora::Curve::asym };
    setThroughHost (*instance, settings);
    prepareAndSettle (*instance);
    expectChainResult (*instance, settings);
    instance->releaseResources();
}

std::string testNameOf (const testing::TestParamInfo<HostedFormat>& test)
{
    return test.param.formatName;
}

TEST_P (HostedPlugin, OpensItsFixedSizeEditor)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "an LV2 host embeds the plug-in's window, which needs a display";

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    // The host's view of the plug-in's window: built through the format's
    // editor interface, sized as the plug-in asks.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 480);
    EXPECT_EQ (editor->getHeight(), 240);

    editor.reset();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (hostedFormats), testNameOf);

} // namespace
