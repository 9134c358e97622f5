#pragma once

#include "ChildProcess.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test
{

/** What the tests need of a JACK server: its name, for JACK_DEFAULT_SERVER. */
class JackServer
{
public:
    virtual ~JackServer() = default;
    virtual std::string name() const = 0;
};

/*  jackd (JACK 2) on its dummy back-end, no sound card, not real-time, two
    capture and two playback ports, under a name of its own so that it meets
    no other server. Stopped (SIGTERM, so that it removes its shared memory)
    when it goes. */
class Jackd final : public JackServer
{
public:
    Jackd (const std::string& jackdPath, int sampleRate, int periodFrames, const std::string& logFile);
    ~Jackd() override;

    std::string name() const override { return serverName; }

private:
    std::string serverName;
    std::unique_ptr<ChildProcess> process;
};

using StereoSignal = std::array<std::vector<float>, 2>;

/*  Plays a stereo signal into a JACK client's inputs and records its outputs.
    Player and recorder are two JACK clients, so that the graph runs
    player -> app -> recorder within one cycle without a loop.

    Alignment by construction: every client sees the same frame time in a
    cycle. The player starts the signal at the first frame of a cycle and
    plays the signal's frame (frame time - start) at every frame after it; the
    recorder stores the app's output of frame time t as the recording's frame
    (t - start). With the app adding no latency, recording[i] is the app's
    output for signal[i], whatever the period, and a cycle the server drops
    leaves a hole, never a shift.

    Before and between takes the player plays a pilot, +0.25 on the left and
    -0.5 on the right, so that the test can see when the app plays both
    inputs through.
*/
class PlayThrough
{
public:
    PlayThrough (const std::string& serverName, StereoSignal signal);
    ~PlayThrough();

    PlayThrough (const PlayThrough&) = delete;
    PlayThrough& operator= (const PlayThrough&) = delete;

    /** The ports whose names start with clientName + ":". */
    std::vector<std::string> portsOf (const std::string& clientName) const;

    /** The ports that a port is connected to. */
    std::vector<std::string> connectionsOf (const std::string& port) const;

    /** Every client name that the server announced, in order, for as long as this exists. */
    std::vector<std::string> clientsRegistered() const;

    /** The player's outputs to the app's in_1 and in_2, the app's out_1 and out_2 to the recorder. */
    void connectThrough (const std::string& appClient);

    /** Whether the app's last cycle carried the processed pilot on both channels. */
    bool pilotPlaysThrough() const noexcept { return pilotCycles.load() > 0; }

    void setFreewheel (bool on);
    bool isFreewheeling() const noexcept { return freewheeling.load(); }

    /** Starts a take: the signal from the next cycle on. */
    void start();
    bool takeFinished() const noexcept { return finished.load (std::memory_order_acquire); }

    /** The last take's recording, once it has finished; frames with no output
        recorded (a dropped cycle) are NaN. */
    const StereoSignal& recording() const noexcept { return recorded; }
    size_t framesRecorded() const noexcept { return framesDone.load(); }

    int xruns() const noexcept { return xrunCount.load(); }
    jack_nframes_t bufferSize() const;
    jack_nframes_t sampleRate() const;

private:
    int playCycle (jack_nframes_t frames);
    int recordCycle (jack_nframes_t frames);

    StereoSignal signal, recorded;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    std::array<jack_port_t*, 2> playerOutputs {}, recorderInputs {};

    std::atomic<bool> startRequested { false }, playing { false }, finished { false }, freewheeling { false };
    std::atomic<jack_nframes_t> startFrame { 0 };
    std::atomic<size_t> framesDone { 0 };
    std::atomic<int> pilotCycles { 0 }, xrunCount { 0 };

    mutable std::mutex clientsLock;
    std::vector<std::string> clients;
};

} // namespace velmora::test
