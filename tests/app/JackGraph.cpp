#include "JackGraph.h"

#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace velmora::test
{
namespace
{

constexpr float pilotLeft = 0.25f, pilotRight = -0.5f;

jack_client_t* openClient (const std::string& name, const std::string& server)
{
    jack_status_t status {};
    return jack_client_open (name.c_str(), static_cast<jack_options_t> (JackNoStartServer | JackServerName | JackUseExactName),
                             &status, server.c_str());
}

void quietJackErrors (const char*) {}

std::vector<std::string> portNames (const char** ports)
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

} // namespace

Jackd::Jackd (const std::string& jackdPath, int sampleRate, int periodFrames, const std::string& logFile)
    : serverName ("velmora-test-" + std::to_string (getpid()) + "-" + std::to_string (periodFrames))
{
    process = std::make_unique<ChildProcess> (ChildOptions {
        { jackdPath, "--no-realtime", "--name", serverName,
          "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (periodFrames), "-C", "2", "-P", "2" },
        { "JACK_NO_AUDIO_RESERVATION=1" },
        logFile,
        {} });

    // libjack reports every refused connection on stderr while the server starts.
    jack_set_error_function (quietJackErrors);
    waitUntil ("jackd answering as " + serverName, [&]
    {
        if (process->hasExited())
            throw std::runtime_error ("jackd exited while starting; see " + logFile);

        auto* probe = openClient ("velmora-test-probe", serverName);

        if (probe != nullptr)
            jack_client_close (probe);

        return probe != nullptr;
    });
    jack_set_error_function (nullptr);
}

Jackd::~Jackd()
{
    process->stop (SIGTERM);
}

PlayThrough::PlayThrough (const std::string& serverName, StereoSignal signalToPlay)
    : signal (std::move (signalToPlay))
{
    player = openClient ("velmora-test-player", serverName);
    recorder = openClient ("velmora-test-recorder", serverName);

    if (player == nullptr || recorder == nullptr)
        throw std::runtime_error ("cannot open the test's JACK clients on " + serverName);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto name = std::to_string (ch + 1);
        playerOutputs[ch] = jack_port_register (player, ("out_" + name).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recorderInputs[ch] = jack_port_register (recorder, ("in_" + name).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        recorded[ch].assign (signal[ch].size(), 0.0f);
    }

    jack_set_process_callback (player, [] (jack_nframes_t n, void* self) { return static_cast<PlayThrough*> (self)->playCycle (n); }, this);
    jack_set_process_callback (recorder, [] (jack_nframes_t n, void* self) { return static_cast<PlayThrough*> (self)->recordCycle (n); }, this);
    jack_set_freewheel_callback (player, [] (int on, void* self) { static_cast<PlayThrough*> (self)->freewheeling = on != 0; }, this);
    jack_set_xrun_callback (player, [] (void* self) { ++static_cast<PlayThrough*> (self)->xrunCount; return 0; }, this);
    jack_set_client_registration_callback (player, [] (const char* name, int registered, void* self)
    {
        auto& owner = *static_cast<PlayThrough*> (self);

        if (registered != 0)
        {
            const std::lock_guard<std::mutex> lock (owner.clientsLock);
            owner.clients.emplace_back (name);
        }
    }, this);

    if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
        throw std::runtime_error ("cannot activate the test's JACK clients");
}

PlayThrough::~PlayThrough()
{
    for (auto* client : { recorder, player })
        if (client != nullptr)
            jack_client_close (client);
}

std::vector<std::string> PlayThrough::portsOf (const std::string& clientName) const
{
    auto names = portNames (jack_get_ports (player, nullptr, nullptr, 0));
    std::vector<std::string> ports;

    for (auto& name : names)
        if (name.rfind (clientName + ":", 0) == 0)
            ports.push_back (name);

    return ports;
}

std::vector<std::string> PlayThrough::connectionsOf (const std::string& port) const
{
    auto* handle = jack_port_by_name (player, port.c_str());
    return handle != nullptr ? portNames (jack_port_get_all_connections (player, handle)) : std::vector<std::string> {};
}

std::vector<std::string> PlayThrough::clientsRegistered() const
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    return clients;
}

void PlayThrough::connectThrough (const std::string& appClient)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto number = std::to_string (ch + 1);

        if (jack_connect (player, jack_port_name (playerOutputs[ch]), (appClient + ":in_" + number).c_str()) != 0
            || jack_connect (player, (appClient + ":out_" + number).c_str(), jack_port_name (recorderInputs[ch])) != 0)
            throw std::runtime_error ("cannot connect " + appClient + "'s ports " + number);
    }
}

void PlayThrough::setFreewheel (bool on)
{
    if (jack_set_freewheel (player, on ? 1 : 0) != 0)
        throw std::runtime_error ("the server refused to freewheel");
}

void PlayThrough::start()
{
    // The recorder leaves the buffers alone between takes.
    for (auto& channel : recorded)
        std::fill (channel.begin(), channel.end(), std::numeric_limits<float>::quiet_NaN());

    framesDone = 0;
    finished = false;
    startRequested = true;
}

jack_nframes_t PlayThrough::bufferSize() const { return jack_get_buffer_size (player); }
jack_nframes_t PlayThrough::sampleRate() const { return jack_get_sample_rate (player); }

int PlayThrough::playCycle (jack_nframes_t frames)
{
    const auto cycleStart = jack_last_frame_time (player);

    if (startRequested.exchange (false))
    {
        startFrame.store (cycleStart);
        playing.store (true, std::memory_order_release);
    }

    const auto isPlaying = playing.load (std::memory_order_acquire);
    const auto offset = static_cast<size_t> (cycleStart - startFrame.load());

    for (size_t ch = 0; ch < 2; ++ch)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (playerOutputs[ch], frames));
        const auto& source = signal[ch];

        for (size_t i = 0; i < frames; ++i)
            out[i] = ! isPlaying ? (ch == 0 ? pilotLeft : pilotRight)
                                 : (offset + i < source.size() ? source[offset + i] : 0.0f);
    }

    return 0;
}

int PlayThrough::recordCycle (jack_nframes_t frames)
{
    const float* in[2] = { static_cast<const float*> (jack_port_get_buffer (recorderInputs[0], frames)),
                           static_cast<const float*> (jack_port_get_buffer (recorderInputs[1], frames)) };

    if (! playing.load (std::memory_order_acquire))
    {
        auto pilot = true;

        for (size_t i = 0; i < frames; ++i)
            pilot = pilot && in[0][i] > 0.0f && in[1][i] < 0.0f;

        pilotCycles = pilot ? pilotCycles + 1 : 0;
        return 0;
    }

    const auto length = recorded[0].size();
    const auto offset = static_cast<size_t> (jack_last_frame_time (recorder) - startFrame.load());
    const auto count = offset < length ? std::min<size_t> (frames, length - offset) : 0;

    for (size_t ch = 0; ch < 2; ++ch)
        std::copy (in[ch], in[ch] + count, recorded[ch].begin() + static_cast<std::ptrdiff_t> (offset));

    framesDone += count;

    if (offset + frames >= length)
    {
        playing.store (false, std::memory_order_release);
        finished.store (true, std::memory_order_release);
    }

    return 0;
}

} // namespace velmora::test
