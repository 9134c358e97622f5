#pragma once

#include "ChildProcess.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test
{

/** The file of the libjack that this process runs on, as the dynamic linker
    found it: the one the app would load too (pw-jack puts PipeWire's first). */
std::string libjackFile();

/*  A JACK server of the test's own, stopped when it goes. Clients reach it
    through the environment, which it sets for as long as it runs: this
    process's own clients and every program the test starts meanwhile. (Set
    before any client of this process runs a thread of its own.)
*/
class JackServer
{
public:
    virtual ~JackServer();

    /** The port that a first start connects the app's output to. */
    virtual std::string playbackPort (int channel) const = 0;

    virtual std::string describe() const = 0;

protected:
    void setEnvironment (const std::vector<std::pair<std::string, std::string>>& variables);
    void waitUntilAnswering (ChildProcess& server, const std::string& logFile);

private:
    std::vector<std::pair<std::string, std::string>> saved;
};

/** Why the server that this process's libjack needs cannot be started here,
    or nothing. */
std::string serverMissing();

/** jackd or PipeWire, whichever libjack this process runs on, at 48 kHz with
    the given period; its log and files in the folder. */
std::unique_ptr<JackServer> startServer (int periodFrames, const std::string& folder);

/** A client without ports that watches the graph: which ports exist, what is
    connected, which clients came. */
class JackObserver
{
public:
    JackObserver();
    ~JackObserver();

    JackObserver (const JackObserver&) = delete;
    JackObserver& operator= (const JackObserver&) = delete;

    /** The ports whose names start with clientName + ":". */
    std::vector<std::string> portsOf (const std::string& clientName) const;
    std::vector<std::string> connectionsOf (const std::string& port) const;
    /** Every client that registered while this watched, in order. */
    std::vector<std::string> clientsRegistered() const;

private:
    jack_client_t* client = nullptr;
    mutable std::mutex clientsLock;
    std::vector<std::string> clients;
};

using StereoSignal = std::array<std::vector<float>, 2>;

/*  Plays a stereo signal into a JACK client's inputs and records its outputs.
    Player and recorder are two JACK clients, so that the graph runs
    player -> app -> recorder within one cycle without a loop.

    Alignment by construction: every client sees the same frame time in a
    cycle. The player starts the signal at the first frame of a cycle and
    plays signal[t - start] at frame time t; the recorder stores the app's
    output at frame time t as recording[t - start]. With the app adding no
    latency, recording[i] is the app's output for signal[i], whatever the
    period, and a cycle the server drops leaves a hole, never a shift.

    Between takes the player plays a pilot whose level alternates from cycle
    to cycle; the recorder sees it come back in the same cycle, which proves
    both inputs live and the path free of delay before a take starts.
*/
class PlayThrough
{
public:
    explicit PlayThrough (StereoSignal signal);
    ~PlayThrough();

    PlayThrough (const PlayThrough&) = delete;
    PlayThrough& operator= (const PlayThrough&) = delete;

    /** The player's outputs to the app's in_1 and in_2, the app's out_1 and out_2 to the recorder. */
    void connectThrough (const std::string& appClient);

    /** Whether the pilot has come back through both channels, in its own cycle, for a while. */
    bool pilotPlaysThrough() const noexcept;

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
    /** The period of the last cycle recorded. */
    jack_nframes_t cycleFrames() const noexcept { return lastCycleFrames.load(); }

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
    std::atomic<int> xrunCount { 0 };
    std::atomic<jack_nframes_t> lastCycleFrames { 0 };

    // The recorder's own: the pilot of the cycle before.
    jack_nframes_t lastPilotCycle = 0;
    std::array<float, 2> lastPilot {};
    std::atomic<int> pilotCycles { 0 };
};

} // namespace velmora::test
