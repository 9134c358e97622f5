#include "SweepSignal.h"

#include "dsp/ClipCurves.h"
#include "dsp/ExactlyEqual.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

/*  The cost a host sees: the built LV2 bundles, run by a plain lilv host in
    this process, in ns per sample and channel.

    Velmora runs beside a do-nothing plug-in (bench/null-plugin) that is
    built like it and carries the same buses and parameters, so the
    difference between the two is Velmora's own work and the do-nothing
    figure is what JUCE's LV2 wrapper and the host's copies cost.

    SWH's Fast overdrive (Debian's swh-lv2) runs beside them as a yardstick
    from outside: a plain C plug-in, mono, one rational waveshaper per sample
    and no framework between it and the host.

    Each bundle is loaded on its own (never lilv_world_load_all), so an
    installed copy in ~/.lv2 or /usr/lib/lv2 cannot stand in for the build.
*/
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int signalFrames = 1 << 15;   // cycled through block by block

/** The processBlock benchmark's idle settings (its first row), sent as
    patch:Set messages before the timing starts. */
constexpr float idleDrive = 12.0f, idleCeiling = -1.0f, idleMix = 1.0f, idleOutput = 0.0f;
constexpr auto idleCurve = velmora::Curve::soft;

/** A parameter by the ID that hosts know it by, and its real value. The IDs
    are spelt out: this host knows the plug-in only from its bundle. */
struct Setting { const char* id; float value; };
constexpr std::array<Setting, 5> idleSettings { { { "drive", idleDrive },
                                                  { "ceiling", idleCeiling },
                                                  { "mix", idleMix },
                                                  { "output", idleOutput },
                                                  { "mode", static_cast<float> (static_cast<int> (idleCurve)) } } };

/** Fast overdrive's one control at its maximum: a gain of 3 (9.5 dB) below
    the knee, so the sweep is driven about as hard as Velmora's 12 dB drive
    drives it. The default, 1, would leave it almost clean; the cost is the
    same either way. */
constexpr float foverdriveDrive = 3.0f;

enum class Plugin { velmora, null, foverdrive };

/** A benchmark that could not set its plug-in up fails the whole run, so
    that the smoke test notices. */
std::atomic<int> setupFailures { 0 };

/** The bundle folder named by the environment variable, or else the built
    one; absolute and with the trailing slash, as lilv wants a bundle's URI. */
std::string bundleToRun (const char* variable, const char* built)
{
    const auto* named = std::getenv (variable);
    auto folder = std::filesystem::absolute (named != nullptr && *named != 0 ? named : built).string();

    if (folder.empty() || folder.back() != '/')
        folder += '/';

    return folder;
}

struct PluginToRun
{
    std::string bundle;
    const char* uri;
    int channels;
};

PluginToRun pluginToRun (Plugin plugin)
{
    if (plugin == Plugin::velmora)
        return { bundleToRun ("VELMORA_BENCH_LV2", VELMORA_LV2_BUNDLE), VELMORA_LV2_URI, numChannels };

    if (plugin == Plugin::foverdrive)
        return { bundleToRun ("VELMORA_BENCH_FOVERDRIVE_LV2", "/usr/lib/lv2/foverdrive-swh.lv2"),
                 "http://plugin.org.uk/swh-plugins/foverdrive", 1 };

    return { bundleToRun ("VELMORA_BENCH_NULL_LV2", VELMORA_NULL_LV2_BUNDLE), VELMORA_NULL_LV2_URI, numChannels };
}

//==============================================================================
/** urid:map and urid:unmap. Plug-ins map while they are instantiated, so a
    lock is fine here. */
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = ids.find (uri);

        if (found != ids.end())
            return found->second;

        uris.emplace_back (uri);
        const auto id = static_cast<LV2_URID> (uris.size());
        ids.emplace (uris.back(), id);
        return id;
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle handle, const char* uri)
                              { return static_cast<UridMap*> (handle)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID id)
                                  { return static_cast<UridMap*> (handle)->unmap (id); } };

private:
    std::mutex mutex;
    std::deque<std::string> uris;   // a deque keeps every handed-out string where it is
    std::unordered_map<std::string, LV2_URID> ids;
};

struct NodeDeleter { void operator() (LilvNode* node) const { lilv_node_free (node); } };
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

/** One world for the process, holding only the bundles asked for. */
class World
{
public:
    World() : world (lilv_world_new()) {}
    ~World() { lilv_world_free (world); }

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    /** The plug-in with this URI from this bundle folder, or nullptr. */
    const LilvPlugin* load (const std::string& bundle, const char* uri)
    {
        if (loadedBundles.emplace (bundle).second)
        {
            const Node bundleUri (lilv_new_file_uri (world, nullptr, bundle.c_str()));
            lilv_world_load_bundle (world, bundleUri.get());
        }

        const Node pluginUri (lilv_new_uri (world, uri));
        return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri.get());
    }

    Node uri (const char* text) const { return Node (lilv_new_uri (world, text)); }

    LilvWorld* get() const noexcept { return world; }

private:
    LilvWorld* world;
    std::set<std::string> loadedBundles;
};

World& world()
{
    static World instance;
    return instance;
}

//==============================================================================
/** One instance of a plug-in, every port connected as a host connects it. */
class Host
{
public:
    Host (Plugin which, int blockSizeIn)
        : blockSize (blockSizeIn),
          blockLength (blockSizeIn),
          channels (pluginToRun (which).channels)
    {
        const auto toRun = pluginToRun (which);
        auto& lv2 = world();
        plugin = lv2.load (toRun.bundle, toRun.uri);

        if (plugin == nullptr)
        {
            error = std::string (toRun.uri) + " not found in " + toRun.bundle;
            return;
        }

        // The plug-in's binary, not just its description, comes from that bundle.
        const Node bundleUri (lilv_new_file_uri (lv2.get(), nullptr, toRun.bundle.c_str()));
        const std::string library = lilv_node_as_uri (lilv_plugin_get_library_uri (plugin));

        if (library.rfind (lilv_node_as_uri (bundleUri.get()), 0) != 0)
        {
            error = "the plug-in's binary " + library + " is not in " + toRun.bundle;
            return;
        }

        sequenceSize = static_cast<int32_t> (atomBufferCapacity());

        if (! provideFeatures())
            return;

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

        if (instance == nullptr)
        {
            error = "lilv_plugin_instantiate failed for " + std::string (toRun.uri);
            return;
        }

        if (! connectPorts())
            return;

        lilv_instance_activate (instance);
        active = true;
    }

    ~Host()
    {
        if (active)
            lilv_instance_deactivate (instance);

        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    const std::string& failure() const noexcept { return error; }

    /** Sends each setting as a patch:Set message in the next block. */
    bool queueSettings (const std::array<Setting, 5>& settings)
    {
        if (atomIn == nullptr)
        {
            error = "no atom input to send the settings to";
            return false;
        }

        const auto pluginUri = std::string (lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
        const auto writable = world().uri (LV2_PATCH__writable);

        lv2_atom_forge_init (&forge, &urids.mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn->words.data()), atomIn->bytes());

        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& setting : settings)
        {
            // JUCE names a parameter <plug-in URI>:<parameter ID>; the Turtle
            // must list it as writable, or the message would go nowhere.
            const auto parameter = pluginUri + ":" + setting.id;
            const auto parameterNode = world().uri (parameter.c_str());

            if (! lilv_world_ask (world().get(), lilv_plugin_get_uri (plugin), writable.get(), parameterNode.get()))
            {
                error = parameter + " is not a writable parameter";
                return false;
            }

            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (parameter.c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, setting.value);
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);
        inputQueued = true;
        return true;
    }

    /** Sets a control input by its symbol, for plug-ins that take their
        settings through control ports. */
    bool setControl (const char* symbol, float value)
    {
        const Node symbolNode (lilv_new_string (world().get(), symbol));
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbolNode.get());

        if (port == nullptr)
        {
            error = std::string ("no control port ") + symbol;
            return false;
        }

        controls[lilv_port_get_index (plugin, port)] = value;
        return true;
    }

    /** Copies one block of each channel into the input ports. */
    void loadInput (const std::vector<std::vector<float>>& signal, int offset) noexcept
    {
        for (size_t ch = 0; ch < audioIn.size(); ++ch)
            std::copy_n (signal[ch].data() + offset, blockSize, audioIn[ch].data());
    }

    /** One block: the atom ports prepared as a host must before every run
        (the input sequence empty unless messages are queued, the output
        sequence's size back to its capacity), then the plug-in's run. */
    void run() noexcept
    {
        if (atomIn != nullptr && ! inputQueued)
            clearSequence (*atomIn);

        inputQueued = false;

        if (atomOut != nullptr)
        {
            auto* out = atomOut->atom();
            out->size = atomOut->capacity;
            out->type = atomChunk;
        }

        lilv_instance_run (instance, static_cast<uint32_t> (blockSize));
    }

    const std::vector<float>& output (size_t channel) const noexcept { return audioOut[channel]; }
    size_t numOutputs() const noexcept { return audioOut.size(); }

private:
    /** An atom port's buffer: 64-bit words, as atoms are 64-bit aligned. */
    struct AtomBuffer
    {
        explicit AtomBuffer (uint32_t capacityIn)
            : capacity (capacityIn), words ((sizeof (LV2_Atom) + capacityIn + 7) / 8) {}

        LV2_Atom* atom() noexcept   { return reinterpret_cast<LV2_Atom*> (words.data()); }
        uint32_t bytes() const noexcept { return static_cast<uint32_t> (words.size() * 8); }

        uint32_t capacity;   // of the body, what a host hands over in atom.size
        std::vector<uint64_t> words;
    };

    void clearSequence (AtomBuffer& buffer) noexcept
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.words.data());
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->atom.type = atomSequence;
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    /** The size of every atom port's body: at least what each port asks
        for (JUCE asks for 8552 bytes), and never less than 8 kB. */
    uint32_t atomBufferCapacity() const
    {
        const auto minimumSize = world().uri (LV2_RESIZE_PORT__minimumSize);
        uint32_t capacity = 8192;

        for (uint32_t index = 0; index < lilv_plugin_get_num_ports (plugin); ++index)
        {
            if (auto* size = lilv_port_get (plugin, lilv_plugin_get_port_by_index (plugin, index), minimumSize.get()))
            {
                capacity = std::max (capacity, static_cast<uint32_t> (lilv_node_as_int (size)));
                lilv_node_free (size);
            }
        }

        return capacity;
    }

    bool provideFeatures()
    {
        const std::set<std::string> offered { LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                              LV2_BUF_SIZE__boundedBlockLength };

        // What the Turtle says the plug-in cannot do without.
        auto* required = lilv_plugin_get_required_features (plugin);

        LILV_FOREACH (nodes, i, required)
        {
            const std::string uri = lilv_node_as_uri (lilv_nodes_get (required, i));

            if (offered.count (uri) == 0)
                error = "the plug-in requires " + uri + ", which this host does not provide";
        }

        lilv_nodes_free (required);

        if (! error.empty())
            return false;

        const auto intType = urids.map (LV2_ATOM__Int);
        const auto option = [] (LV2_URID key, uint32_t size, LV2_URID type, const void* value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, key, size, type, value };
        };

        options = { option (urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockLength),
                    option (urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLength),
                    option (urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockLength),
                    option (urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize),
                    option (urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float),
                            &sampleRateOption),
                    LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        featureList = { { LV2_URID__map, &urids.mapFeature },
                        { LV2_URID__unmap, &urids.unmapFeature },
                        { LV2_OPTIONS__options, options.data() },
                        { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

        for (auto& feature : featureList)
            features.push_back (&feature);

        features.push_back (nullptr);
        return true;
    }

    bool connectPorts()
    {
        auto& lv2 = world();
        const auto inputClass = lv2.uri (LV2_CORE__InputPort);
        const auto audioClass = lv2.uri (LV2_CORE__AudioPort);
        const auto controlClass = lv2.uri (LV2_CORE__ControlPort);
        const auto atomClass = lv2.uri (LV2_ATOM__AtomPort);
        const auto optional = lv2.uri (LV2_CORE__connectionOptional);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);

        // Every control input at its default (freeWheeling off, enabled on).
        std::vector<float> defaults (numPorts, std::nanf (""));
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        audioIn.reserve ((size_t) channels);
        audioOut.reserve ((size_t) channels);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass.get());

            if (lilv_port_is_a (plugin, port, audioClass.get()))
            {
                auto& buffers = isInput ? audioIn : audioOut;
                buffers.emplace_back ((size_t) blockSize, 0.0f);
                lilv_instance_connect_port (instance, index, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass.get()))
            {
                controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
            else if (lilv_port_is_a (plugin, port, atomClass.get()))
            {
                auto& buffer = isInput ? atomIn : atomOut;

                if (buffer != nullptr)
                {
                    error = "more than one atom port each way";
                    return false;
                }

                buffer = std::make_unique<AtomBuffer> (static_cast<uint32_t> (sequenceSize));
                lilv_instance_connect_port (instance, index, buffer->words.data());
            }
            else if (! lilv_port_has_property (plugin, port, optional.get()))
            {
                error = "port " + std::to_string (index) + " is of a kind this host does not know";
                return false;
            }
        }

        if (audioIn.size() != (size_t) channels || audioOut.size() != (size_t) channels)
        {
            error = "expected " + std::to_string (channels) + " audio inputs and outputs";
            return false;
        }

        if (atomIn != nullptr)
            clearSequence (*atomIn);

        return true;
    }

    const int blockSize;
    int32_t blockLength;
    const int channels;
    int32_t sequenceSize = 0;   // an atom port's capacity, for the options and the buffers
    float sampleRateOption = static_cast<float> (sampleRate);

    UridMap urids;
    const LV2_URID atomSequence = urids.map (LV2_ATOM__Sequence);
    const LV2_URID atomChunk = urids.map (LV2_ATOM__Chunk);
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features;

    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::string error;

    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;   // one per port, so indices match
    std::unique_ptr<AtomBuffer> atomIn, atomOut;
    LV2_Atom_Forge forge {};
    bool inputQueued = false;
};

//==============================================================================
const std::vector<std::vector<float>>& testSignal()
{
    static const auto signal = []
    {
        std::mt19937 random (1234);
        std::vector<std::vector<float>> channels;

        for (int ch = 0; ch < numChannels; ++ch)
            channels.push_back (velmora::bench::sweepSignal (signalFrames, sampleRate, ch, random));

        return channels;
    }();

    return signal;
}

/** What the block starting at offset must come out as: the straight chain
    at the idle settings for Velmora, the input itself for the do-nothing
    plug-in, Fast overdrive's formula (from its Turtle) for that one.
    Returns an empty string if the output is that. */
std::string checkOutput (Plugin which, const Host& host, int offset, int blockSize)
{
    const auto& signal = testSignal();
    const auto norm = velmora::CurveNormalisers::compute();
    const auto drive = velmora::decibelsToGain (idleDrive);
    const auto ceiling = velmora::decibelsToGain (idleCeiling);
    const auto output = velmora::decibelsToGain (idleOutput);

    for (size_t ch = 0; ch < host.numOutputs(); ++ch)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = signal[ch][(size_t) (offset + i)];
            const auto actual = host.output (ch)[(size_t) i];

            // The engine stays within 1e-6 of the straight chain; the
            // wrapper's copies leave the do-nothing plug-in's audio as it was.
            const auto expected = which == Plugin::null
                ? x
                : which == Plugin::foverdrive
                ? x * (std::abs (x) + foverdriveDrive) / (x * x + (foverdriveDrive - 1.0f) * std::abs (x) + 1.0f)
                : velmora::makeSafe (velmora::transfer (idleCurve, x, drive, ceiling, idleMix, output, norm));
            const auto right = which == Plugin::null ? velmora::exactlyEqual (actual, expected)
                                                     : std::abs (actual - expected) <= 1.0e-5f;
            if (! right)
                return "channel " + std::to_string (ch) + ", sample " + std::to_string (i) + ": "
                     + std::to_string (actual) + " instead of " + std::to_string (expected);
        }
    }

    return {};
}

void reportPerSampleAndChannel (benchmark::State& state, int blockSize, size_t channels)
{
    // Seconds per processed sample of one channel, as in the processBlock
    // benchmark; the console shows it with an SI prefix ("0.85n" is 0.85 ns).
    state.counters["per_sample_ch"] = benchmark::Counter ((double) channels * blockSize,
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}

void fail (benchmark::State& state, const std::string& message)
{
    ++setupFailures;
    state.SkipWithError (message.c_str());
}

/** Each iteration copies the next block of the sweep (its first channel for
    a mono plug-in) into the input ports and runs the plug-in, as a host's
    audio thread does. Argument: the block size. */
void lv2HostRun (benchmark::State& state, Plugin which)
{
    // swh-lv2 comes from Debian, not from this build: where it is not
    // installed its cases say so and the run goes on.
    if (const auto bundle = pluginToRun (which).bundle;
        which == Plugin::foverdrive && ! std::filesystem::is_directory (bundle))
        return state.SkipWithError ((bundle + " is not installed (apt install swh-lv2)").c_str());

    const auto blockSize = (int) state.range (0);
    Host host (which, blockSize);

    if (! host.failure().empty())
        return fail (state, host.failure());

    const auto set = which == Plugin::foverdrive ? host.setControl ("drive", foverdriveDrive)
                                                 : host.queueSettings (idleSettings);
    if (! set)
        return fail (state, host.failure());

    const auto& signal = testSignal();
    int offset = 0;

    auto advance = [&]
    {
        offset += blockSize;
        if (offset + blockSize > signalFrames)
            offset = 0;
    };

    // A tenth of a second: the parameters' ramps (25 ms) are over, the
    // controls idle from here on.
    for (int done = 0; done < (int) sampleRate / 10; done += blockSize)
    {
        host.loadInput (signal, offset);
        host.run();
        advance();
    }

    host.loadInput (signal, offset);
    host.run();

    if (const auto wrong = checkOutput (which, host, offset, blockSize); ! wrong.empty())
        return fail (state, "the host does not hear what it should: " + wrong);

    advance();

    for (auto _ : state)
    {
        host.loadInput (signal, offset);
        host.run();
        benchmark::DoNotOptimize (host.output (0).data());
        benchmark::ClobberMemory();
        advance();
    }

    reportPerSampleAndChannel (state, blockSize, host.numOutputs());
}

BENCHMARK_CAPTURE (lv2HostRun, velmora, Plugin::velmora)
    ->Name ("lv2_host/velmora")->ArgName ("block")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (lv2HostRun, null, Plugin::null)
    ->Name ("lv2_host/null")->ArgName ("block")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (lv2HostRun, foverdrive, Plugin::foverdrive)
    ->Name ("lv2_host/foverdrive")->ArgName ("block")->Arg (64)->Arg (512);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return setupFailures > 0 ? 1 : 0;
}
