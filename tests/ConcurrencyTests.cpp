#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

/*  A host's threads, all at once: one processes audio blocks without pause,
    one saves and restores the state, one automates every parameter, and the
    message thread opens, repaints and closes the editor and restores state
    itself now and then. Run under ThreadSanitizer as well as in the plain
    build: any data race, deadlock, non-finite or over-limit sample, or a
    final state that mixes two saved ones fails it.

    It runs for a while and then on until every thread has done its share,
    however long that takes: on a loaded machine, and more so under
    ThreadSanitizer, one thread can get far less time than the others. Only
    the watchdog ends it early, and only a deadlock should ever wake that.
*/
using namespace velmora::test;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr float outputLimit = 4.0f;

/** Whole settings that the state thread restores and the automation moves between. */
const std::array<Settings, 4> knownStates { {
    { 6.0f, -1.0f, 1.0f, 0.0f, Curve::soft },
    { 24.0f, -12.0f, 0.25f, 6.0f, Curve::asym },
    { 0.0f, 0.0f, 0.0f, -18.0f, Curve::hard },
    { 13.37f, -7.25f, 0.3f, 4.5f, Curve::tube },
} };

/** Ends the process if the test has not finished in time: a deadlock must fail, not hang CI. */
class Watchdog
{
public:
    explicit Watchdog (std::chrono::seconds limit)
        : thread ([this, limit]
          {
              const auto deadline = Clock::now() + limit;

              while (! done.load())
              {
                  if (Clock::now() > deadline)
                  {
                      std::fprintf (stderr, "Concurrency test did not finish in time: deadlock?\n");
                      std::abort();
                  }

                  std::this_thread::sleep_for (std::chrono::milliseconds (20));
              }
          })
    {
    }

    ~Watchdog()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::thread thread;
};

/** The least time the threads run together: thousands of blocks, saves and
    restores on an idle machine, even under ThreadSanitizer. */
constexpr auto stressTime = std::chrono::seconds (3);

/** What each thread must have done before the test ends: enough rounds for
    every thread to have met the others mid-way, many times. */
constexpr int requiredWorkerRounds = 20;
constexpr int requiredMessageThreadRounds = 2;

/** Only a deadlock takes this long: a busy machine merely makes the test run longer. */
constexpr auto deadlockLimit = std::chrono::minutes (10);

/** A window on the display where there is one; painting into an image works everywhere. */
void show (juce::Component& editor)
{
    if (std::getenv ("DISPLAY") != nullptr)
    {
        editor.addToDesktop (0);
        editor.setVisible (true);
    }
}

/** Everything the message thread does, driven by a timer inside the real message loop. */
class MessageThreadScript final : private juce::Timer
{
public:
    MessageThreadScript (VelmoraAudioProcessor& p, const std::vector<juce::MemoryBlock>& blobs, Clock::duration runFor)
        : processor (p), states (blobs), stressEnds (Clock::now() + runFor)
    {
        startTimer (5);
    }

    std::function<bool()> workersHaveDoneEnough;
    std::function<void()> stopWorkers;
    int editorsOpened = 0, restoresOnMessageThread = 0, snapshots = 0;
    int finalState = 0;

private:
    void timerCallback() override
    {
        ++tick;

        if (Clock::now() < stressEnds || ! haveDoneEnough())
        {
            stress();
            return;
        }

        finish();
    }

    bool haveDoneEnough() const
    {
        return editorsOpened > requiredMessageThreadRounds
            && snapshots > requiredMessageThreadRounds
            && restoresOnMessageThread > requiredMessageThreadRounds
            && workersHaveDoneEnough();
    }

    void stress()
    {
        // Open for a while (its own timer repaints it), then close, again and again.
        if (editor == nullptr)
        {
            editor.reset (processor.createEditorIfNeeded());
            show (*editor);
            ++editorsOpened;
            openedAt = tick;
        }
        else if (tick - openedAt > 8)
        {
            closeEditor (processor, editor);
        }

        if (editor != nullptr && tick % 3 == 0)
        {
            // A paint right now, whatever the window system does with the repaints.
            editor->createComponentSnapshot (editor->getLocalBounds());
            ++snapshots;
        }

        // Some hosts restore on the message thread, with the editor open.
        if (tick % 2 == 1)
        {
            const auto& blob = states[static_cast<size_t> (tick / 2) % states.size()];
            restore (processor, blob);
            ++restoresOnMessageThread;
        }
    }

    void finish()
    {
        switch (finishStep++)
        {
            case 0:
                // Workers stop; then one last restore with the editor open, while
                // the attachments may still hold updates from the automation.
                stopWorkers();

                if (editor == nullptr)
                {
                    editor.reset (processor.createEditorIfNeeded());
                    show (*editor);
                }

                finalState = 3;
                restore (processor, states[(size_t) finalState]);
                return;

            case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
                return; // pending messages are delivered meanwhile

            default:
                closeEditor (processor, editor);
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    VelmoraAudioProcessor& processor;
    const std::vector<juce::MemoryBlock>& states;
    const Clock::time_point stressEnds;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int tick = 0, openedAt = 0, finishStep = 0;
};

} // namespace

TEST (Concurrency, AudioStateAutomationAndEditorThreadsAtOnce)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->hasStopMessageBeenSent())
        GTEST_SKIP() << "the message loop already ran in this process; run this test on its own";

    const Watchdog watchdog (deadlockLimit);

    VelmoraAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::vector<juce::MemoryBlock> blobs;
    for (const auto& s : knownStates)
        blobs.push_back (stateAt (s));

    std::atomic<bool> running { true };
    std::atomic<int> badSamples { 0 }, badMeters { 0 }, blocks { 0 }, stateRoundTrips { 0 }, automationSteps { 0 };

    std::thread audio ([&]
    {
        std::minstd_rand random (1);
        std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, fullScale (random) * 2.0f);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (const auto y = buffer.getSample (ch, i); ! std::isfinite (y) || std::abs (y) > outputLimit)
                        ++badSamples;

            if (! std::isfinite (processor.inputMeterDb.load()) || ! std::isfinite (processor.outputMeterDb.load()))
                ++badMeters;

            ++blocks;
        }
    });

    std::thread state ([&]
    {
        size_t next = 0;

        while (running.load())
        {
            const auto saved = save (processor);

            const auto& blob = blobs[next++ % blobs.size()];
            restore (processor, blob);

            // And what was just saved, as a host does on undo.
            restore (processor, saved);
            ++stateRoundTrips;
        }
    });

    std::thread automation ([&]
    {
        std::minstd_rand random (2);

        while (running.load())
        {
            const auto& target = knownStates[random() % knownStates.size()];
            const float values[] = { target.drive, target.ceiling, target.mix, target.output, static_cast<float> (target.curve) };
            const juce::String ids[] = { ParamID::drive, ParamID::ceiling, ParamID::mix, ParamID::output, ParamID::mode };

            for (size_t i = 0; i < std::size (ids); ++i)
            {
                auto* parameter = processor.apvts.getParameter (ids[i]);
                const auto normalised = parameter->convertTo0to1 (values[i]);

                if (random() % 2 == 0)
                {
                    parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost (normalised);
                    parameter->endChangeGesture();
                }
                else
                {
                    // As a plug-in wrapper passes on the host's automation.
                    parameter->setValue (normalised);
                    parameter->sendValueChangedMessageToListeners (normalised);
                }
            }

            ++automationSteps;
            std::this_thread::yield();
        }
    });

    const auto started = Clock::now();
    MessageThreadScript script (processor, blobs, stressTime);
    script.workersHaveDoneEnough = [&]
    {
        return blocks.load() > requiredWorkerRounds
            && stateRoundTrips.load() > requiredWorkerRounds
            && automationSteps.load() > requiredWorkerRounds;
    };
    script.stopWorkers = [&]
    {
        running = false;
        audio.join();
        state.join();
        automation.join();
    };

    messageManager->runDispatchLoop();

    const std::chrono::duration<double> ranFor = Clock::now() - started;
    std::printf ("%.1f s: %d blocks, %d save-and-restore rounds, %d automation passes, %d editors, %d paints, %d restores on the message thread\n",
                 ranFor.count(), blocks.load(), stateRoundTrips.load(), automationSteps.load(), script.editorsOpened,
                 script.snapshots, script.restoresOnMessageThread);

    EXPECT_EQ (badSamples.load(), 0) << "output samples not finite or beyond the limit";
    EXPECT_EQ (badMeters.load(), 0) << "meter readings not finite";

    // Every thread really ran alongside the others: the script waited for
    // these, so a shortfall means it stopped the threads too early.
    EXPECT_GT (blocks.load(), requiredWorkerRounds);
    EXPECT_GT (stateRoundTrips.load(), requiredWorkerRounds);
    EXPECT_GT (automationSteps.load(), requiredWorkerRounds);
    EXPECT_GT (script.editorsOpened, requiredMessageThreadRounds);
    EXPECT_GT (script.snapshots, requiredMessageThreadRounds);
    EXPECT_GT (script.restoresOnMessageThread, requiredMessageThreadRounds);

    // The state that was restored last is the state in effect, whole.
    const auto& expected = knownStates[(size_t) script.finalState];
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::drive), expected.drive);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::ceiling), expected.ceiling);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::mix), expected.mix);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::output), expected.output);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamID::mode), static_cast<float> (expected.curve));

    EXPECT_EQ (save (processor), blobs[(size_t) script.finalState]);
}
