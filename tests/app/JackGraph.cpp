/*
 * Starts a JACK server, jackd or PipeWire to match the libjack in use, and measures a client on it
 * by playing a stereo signal through and recording what comes out. The server's constructor
 * returns once a probe client has got in. After that a test connects the app, waits for the pilot
 * to come back, calls start() and reads the recording when the take has finished. The cycle
 * callbacks run on libjack's threads and share atomics with the test, where playing switches both
 * from pilot to take.
 */
#include "JackGraph.h"

#include "Watchdog.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test
{
namespace
{

constexpr int sampleRate = 48000;

/** The pilot's two levels per channel, taken in turn from cycle to cycle. */
constexpr std::array<std::array<float, 2>, 2> pilotLevels { { { 0.25f, -0.5f }, { 0.125f, -0.25f } } };
/** Cycles in a row that the pilot must come back in before a take. */
constexpr int pilotCyclesNeeded = 32;

// Null on failure, which the callers check. JACK neither launches a server for this nor alters a
// name already taken: the open fails instead.
jack_client_t* openClient (const std::string& name)
{
    jack_status_t status {};
    return jack_client_open (name.c_str(), static_cast<jack_options_t> (JackNoStartServer | JackUseExactName), &status);
}

void quietJackErrors (const char*) {}

// Takes over an array that libjack allocated, hence jack_free; a null array, JACK's answer for no
// matches, gives an empty list.
std::vector<std::string> namesIn (const char** ports)
{
    std::vector<std::string> names;

    if (ports != nullptr)
    {
        for (auto** port = ports; *port != nullptr; ++port)
            names.emplace_back (*port);

        jack_free (ports);
    }

    return names;
}

class Jackd final : public JackServer
{
public:
    Jackd (int periodFrames, const std::string& folder)
    {
        // Process number and period tell servers of tests running side by side apart: process 1234
        // at 256 frames gives velmora-test-1234-256.
        const auto name = "velmora-test-" + std::to_string (getpid()) + "-" + std::to_string (periodFrames);
        const auto log = folder + "/jackd.log";
        server = std::make_unique<ChildProcess> (ChildOptions {
            { VELMORA_JACKD, "--no-realtime", "--name", name,
              "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (periodFrames), "-C", "2", "-P", "2" },
            { "JACK_NO_AUDIO_RESERVATION=1" }, log, {} });
        // Must precede the wait, whose probe client finds the server by this name.
        setEnvironment ({ { "JACK_DEFAULT_SERVER", name }, { "JACK_NO_START_SERVER", "1" } });
        // If this throws, ~Jackd does not run: the server member then kills the process and
        // ~JackServer restores the environment.
        waitUntilAnswering (*server, log);
    }

    // SIGTERM, so that it removes its shared memory.
    ~Jackd() override { server->stop (SIGTERM); }

    std::string playbackPort (int channel) const override { return "system:playback_" + std::to_string (channel); }
    std::string describe() const override { return "jackd"; }

private:
    std::unique_ptr<ChildProcess> server;
};

class PipeWire final : public JackServer
{
public:
    PipeWire (int periodFrames, const std::string& folder)
    {
        const auto runtime = folder + "/pipewire-runtime", log = folder + "/pipewire.log";

        if (mkdir (runtime.c_str(), 0700) != 0)
            throw std::runtime_error ("cannot make " + runtime);

        // One list serves the server and this process's clients, so both use the same runtime
        // directory. A period of 256 gives the quantum 256/48000.
        const std::vector<std::pair<std::string, std::string>> environment {
            { "XDG_RUNTIME_DIR", runtime }, { "PIPEWIRE_RUNTIME_DIR", runtime },
            { "PIPEWIRE_CONFIG_DIR", VELMORA_PIPEWIRE_CONFIG }, { "PIPEWIRE_QUANTUM", std::to_string (periodFrames) + "/" + std::to_string (sampleRate) } };
        std::vector<std::string> serverEnvironment;

        for (const auto& [name, value] : environment)
            serverEnvironment.push_back (name + "=" + value);

        server = std::make_unique<ChildProcess> (ChildOptions {
            { VELMORA_PIPEWIRE, "-c", std::string (VELMORA_PIPEWIRE_CONFIG) + "/pipewire.conf" }, serverEnvironment, log, {} });
        setEnvironment (environment);
        waitUntilAnswering (*server, log);
    }

    ~PipeWire() override { server->stop (SIGTERM); }

    std::string playbackPort (int channel) const override { return channel == 1 ? "Null sink:playback_FL" : "Null sink:playback_FR"; }
    std::string describe() const override { return "PipeWire"; }

private:
    std::unique_ptr<ChildProcess> server;
};

} // namespace

std::string libjackFile()
{
    Dl_info info {};

    // The dynamic linker knows which loaded file holds jack_client_open. realpath then follows
    // links, so that the path shows the directory the library really lies in, which
    // runsOnPipeWire() goes by.
    if (dladdr (reinterpret_cast<void*> (&jack_client_open), &info) == 0 || info.dli_fname == nullptr)
        return {};

    char resolved[PATH_MAX];
    return realpath (info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

static bool runsOnPipeWire()
{
    return libjackFile().find ("/pipewire") != std::string::npos;
}

std::string serverMissing()
{
    if (runsOnPipeWire())
        return std::string (VELMORA_PIPEWIRE).empty() ? "pipewire not found at configure time (Debian: pipewire-bin)" : "";

    return std::string (VELMORA_JACKD).empty() ? "jackd not found at configure time (Debian: jackd2)" : "";
}

std::unique_ptr<JackServer> startServer (int periodFrames, const std::string& folder)
{
    if (runsOnPipeWire())
        return std::make_unique<PipeWire> (periodFrames, folder);

    return std::make_unique<Jackd> (periodFrames, folder);
}

// --- JackServer ---------------------------------------------------------------------

JackServer::~JackServer()
{
    for (const auto& [name, value] : saved)
        if (value.empty())
            unsetenv (name.c_str());
        else
            setenv (name.c_str(), value.c_str(), 1);
}

void JackServer::setEnvironment (const std::vector<std::pair<std::string, std::string>>& variables)
{
    for (const auto& [name, value] : variables)
    {
        const auto* old = std::getenv (name.c_str());
        saved.emplace_back (name, old != nullptr ? old : "");
        setenv (name.c_str(), value.c_str(), 1);
    }
}

void JackServer::waitUntilAnswering (ChildProcess& server, const std::string& logFile)
{
    // libjack reports every refused connection on stderr while the server starts.
    jack_set_error_function (quietJackErrors);
    waitUntil ("the JACK server answering", [&]
    {
        // A server that died would never answer, so this ends the wait at once and names the log.
        if (server.hasExited())
            throw std::runtime_error ("the JACK server exited while starting; see " + logFile);

        auto* probe = openClient ("velmora-test-probe");

        if (probe != nullptr)
            jack_client_close (probe);

        return probe != nullptr;
    });
    jack_set_error_function (nullptr);
}

// --- JackObserver -------------------------------------------------------------------

JackObserver::JackObserver() : client (openClient ("velmora-test-observer"))
{
    if (client == nullptr)
        throw std::runtime_error ("cannot open the test's JACK observer");

    // JACK wants callbacks set before activation. This one runs on a thread of libjack's, hence
    // the lock; departures are ignored, so a client that registers twice is listed twice.
    jack_set_client_registration_callback (client, [] (const char* name, int registered, void* self)
    {
        auto& observer = *static_cast<JackObserver*> (self);

        if (registered != 0)
        {
            const std::lock_guard<std::mutex> lock (observer.clientsLock);
            observer.clients.emplace_back (name);
        }
    }, this);

    if (jack_activate (client) != 0)
        throw std::runtime_error ("cannot activate the test's JACK observer");
}

JackObserver::~JackObserver()
{
    jack_client_close (client);
}

std::vector<std::string> JackObserver::portsOf (const std::string& clientName) const
{
    std::vector<std::string> ports;

    // Filtered here because the pattern of jack_get_ports is a regular expression. The colon keeps
    // app from matching app-2:out_1.
    for (auto& name : namesIn (jack_get_ports (client, nullptr, nullptr, 0)))
        if (name.rfind (clientName + ":", 0) == 0)
            ports.push_back (name);

    return ports;
}

std::vector<std::string> JackObserver::connectionsOf (const std::string& port) const
{
    // jack_port_get_all_connections also answers for ports of other clients, unlike
    // jack_port_get_connections.
    auto* handle = jack_port_by_name (client, port.c_str());
    return handle != nullptr ? namesIn (jack_port_get_all_connections (client, handle)) : std::vector<std::string> {};
}

std::vector<std::string> JackObserver::clientsRegistered() const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    return clients;
}

// --- PlayThrough --------------------------------------------------------------------

PlayThrough::PlayThrough (StereoSignal signalToPlay)
    : signal (std::move (signalToPlay)),
      player (openClient ("velmora-test-player")),
      recorder (openClient ("velmora-test-recorder"))
{
    if (player == nullptr || recorder == nullptr)
        throw std::runtime_error ("cannot open the test's JACK clients");

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto number = std::to_string (ch + 1);
        playerOutputs[ch] = jack_port_register (player, ("out_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recorderInputs[ch] = jack_port_register (recorder, ("in_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        recorded[ch].assign (signal[ch].size(), 0.0f);
    }

    jack_set_process_callback (player, [] (jack_nframes_t n, void* self) { return static_cast<PlayThrough*> (self)->playCycle (n); }, this);
    jack_set_process_callback (recorder, [] (jack_nframes_t n, void* self) { return static_cast<PlayThrough*> (self)->recordCycle (n); }, this);
    jack_set_freewheel_callback (player, [] (int on, void* self) { static_cast<PlayThrough*> (self)->freewheeling = on != 0; }, this);
    jack_set_xrun_callback (player, [] (void* self) { ++static_cast<PlayThrough*> (self)->xrunCount; return 0; }, this);

    // Activation comes last: from then on the callbacks may run, and they need the ports and the
    // sized buffers.
    if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
        throw std::runtime_error ("cannot activate the test's JACK clients");
}

PlayThrough::~PlayThrough()
{
    for (auto* client : { recorder, player })
        if (client != nullptr)
            jack_client_close (client);
}

void PlayThrough::connectThrough (const std::string& appClient)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto number = std::to_string (ch + 1);

        // Each pair runs from an output to an input, as jack_connect demands: player to app, then
        // app to recorder. EEXIST counts as success, since the link is already there.
        for (const auto& [source, destination] : { std::pair (std::string (jack_port_name (playerOutputs[ch])), appClient + ":in_" + number),
                                                   std::pair (appClient + ":out_" + number, std::string (jack_port_name (recorderInputs[ch]))) })
            if (const auto error = jack_connect (player, source.c_str(), destination.c_str()); error != 0 && error != EEXIST)
                throw std::runtime_error ("cannot connect " + source + " to " + destination);
    }
}

bool PlayThrough::pilotPlaysThrough() const noexcept
{
    return pilotCycles.load() >= pilotCyclesNeeded;
}

void PlayThrough::setFreewheel (bool on)
{
    // This is a request; isFreewheeling() follows only when the server invokes the callback.
    if (jack_set_freewheel (player, on ? 1 : 0) != 0)
        throw std::runtime_error ("the server refused to freewheel");

    // The pilot must come back in turn on the new schedule before a take.
    pilotCycles = 0;
}

void PlayThrough::start()
{
    // The recorder leaves the buffers alone between takes.
    for (auto& channel : recorded)
        std::fill (channel.begin(), channel.end(), std::numeric_limits<float>::quiet_NaN());

    // The request goes last, so that the cycle that takes it up finds the buffers cleared and the
    // old result withdrawn.
    framesDone = 0;
    finished = false;
    startRequested = true;
}

int PlayThrough::playCycle (jack_nframes_t frames)
{
    const auto cycleStart = jack_last_frame_time (player);

    // exchange consumes the request, so one start() gives one take. startFrame is stored before
    // the release of playing, so a recorder that sees playing also has its start.
    if (startRequested.exchange (false))
    {
        startFrame.store (cycleStart);
        playing.store (true, std::memory_order_release);
    }

    const auto isPlaying = playing.load (std::memory_order_acquire);
    // Frame times are unsigned and wrap, and so does the subtraction, which keeps the offset
    // right. While the pilot plays, the value goes unused.
    const auto offset = static_cast<size_t> (cycleStart - startFrame.load());
    // Dividing by the period numbers the cycles: starts 10240 and 10496 at 256 frames give 40 and
    // 41, hence the louder pair, then the quieter.
    const auto& pilot = pilotLevels[(cycleStart / frames) % 2];

    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (playerOutputs[ch], frames));
        const auto& source = signal[ch];

        for (size_t i = 0; i < frames; ++i)
            out[i] = ! isPlaying ? pilot[ch] : (offset + i < source.size() ? source[offset + i] : 0.0f);
    }

    return 0;
}

int PlayThrough::recordCycle (jack_nframes_t frames)
{
    const float* in[2] = { static_cast<const float*> (jack_port_get_buffer (recorderInputs[0], frames)),
                           static_cast<const float*> (jack_port_get_buffer (recorderInputs[1], frames)) };
    const auto cycleStart = jack_last_frame_time (recorder);
    lastCycleFrames = frames;

    if (! playing.load (std::memory_order_acquire))
    {
        // The app's curves rise with their input, so the louder pilot must
        // come out louder on each channel, in the cycle it went in.
        const auto louder = (cycleStart / frames) % 2 == 0;
        // A skipped cycle breaks the row, since the next start is then more than one period on.
        auto inTurn = cycleStart == lastPilotCycle + frames;

        // Left must be positive and right negative throughout, so silence or swapped channels
        // fail.
        for (size_t i = 0; i < frames; ++i)
            inTurn = inTurn && in[0][i] > 0.0f && in[1][i] < 0.0f;

        // Comparing with the cycle before needs no knowledge of the app's gain. A path one cycle
        // late would bring the quieter level in a louder cycle and fail. On the right, louder
        // means more negative: -0.5 after -0.25.
        inTurn = inTurn && (louder ? in[0][0] > lastPilot[0] && in[1][0] < lastPilot[1]
                                   : in[0][0] < lastPilot[0] && in[1][0] > lastPilot[1]);
        pilotCycles = inTurn ? pilotCycles + 1 : 0;
        lastPilotCycle = cycleStart;
        lastPilot = { in[0][0], in[1][0] };
        return 0;
    }

    // The left length bounds the copy on both channels, so the signal's two channels must be
    // equally long.
    const auto length = recorded[0].size();
    const auto offset = static_cast<size_t> (cycleStart - startFrame.load());
    // With 1000 samples and 256 frames, the offsets are 0, 256, 512 and 768, and the last cycle
    // copies 232.
    const auto count = offset < length ? std::min<size_t> (frames, length - offset) : 0;

    for (size_t ch = 0; ch < 2; ++ch)
        std::copy (in[ch], in[ch] + count, recorded[ch].begin() + static_cast<std::ptrdiff_t> (offset));

    // A dropped cycle adds nothing here: losing the one at 256 leaves 744 of 1000 frames, and NaN
    // in 256 to 511.
    framesDone += count;

    // Judged by frame time, not by frames copied, so that a take with dropped cycles still ends.
    if (offset + frames >= length)
    {
        // The pilot has to prove the path again before the next take. finished goes last: its
        // release pairs with the acquire in takeFinished(), so a test that sees it may read the
        // recording.
        pilotCycles = 0;
        playing.store (false, std::memory_order_release);
        finished.store (true, std::memory_order_release);
    }

    return 0;
}

} // namespace velmora::test
